// The simulated reader's field: whether a reader is attached, the Gen2 tags in front of
// its antenna, the failures to inject and how scan mode runs. It is built in, or loaded
// from and saved to a JSON field file.
#ifndef VT310_SIM_FIELD_H
#define VT310_SIM_FIELD_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace vt310sim {

// Gen2 limits: an EPC is whole 16-bit words, at most 31 of them (the PC word's length
// field has five bits); user memory here is at most 1 KiB, beyond what real chips have.
constexpr int kMaxEpcBytes = 62;
constexpr int kMaxUserBytes = 1024;

enum class LockState { Unlocked, Locked, PermaLocked };

struct Tag {
    QByteArray epc;
    QByteArray user;             // the user memory bank; its size is the chip's
    quint32 accessPassword = 0;  // 0: the tag has none
    LockState userLock = LockState::Unlocked;

    // The Protocol Control word: EPC length in words in the top five bits, and the
    // user-memory indicator.
    quint16 pcWord() const;
};

struct ScanSettings {
    QList<int> readers{1};
    int rounds = 3;
    int pauseMs = 300;
    QSet<int> failInventoryOnCalls;  // callback numbers, counted from 1 over the scan
};

struct Field {
    bool attached = true;
    QList<Tag> tags;
    QMap<QString, int> inject;         // operation name -> forced result
    std::optional<int> readLength;     // length a successful read reports instead
    ScanSettings scan;
    QJsonObject document;              // as loaded: a save replaces only the tags
};

// The operations that a field file can force a result on.
const QStringList& injectableOperations();

// Two tags with 12-byte EPCs and 64 bytes of user memory each.
Field builtinField();

// Parses a field file's content. On failure returns false and says what is wrong.
bool parseField(const QByteArray& json, Field& field, QString& error);
bool loadFieldFile(const QString& path, Field& field, QString& error);
// Saves atomically: the file holds either its former content or the new one.
bool saveFieldFile(const QString& path, const Field& field, QString& error);
QByteArray fieldToJson(const Field& field);

// Gen2 tag access. Results are VT310Result values. `wordStart` addresses the user bank
// in 16-bit words.
int readUser(const Tag& tag, int wordStart, int byteCount, QByteArray& data);
int writeUser(Tag& tag, int wordStart, const QByteArray& data, quint32 password);
int writeEpc(Tag& tag, const QByteArray& epc, quint32 password);

const char* resultName(int result);

}  // namespace vt310sim

#endif
