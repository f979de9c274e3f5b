// SPDX-License-Identifier: MIT
// The simulated reader's field: whether a reader is attached, the Gen2 tags in front of
// its antenna (tag_model.h), the failures to inject and how scan mode runs; and its JSON
// form. The file that holds it is field_file.h.
#ifndef VT310_SIM_FIELD_H
#define VT310_SIM_FIELD_H

#include "tag_model.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace vt310sim {

struct ScanSettings {
    QList<int> readers{1};
    int rounds = 3;
    int pauseMs = 300;
    QList<int> failInventoryOnCalls;  // callback numbers, counted from 1 over the scan
};

// The settings a field file spells out. A save writes these, with the values the field
// holds, and leaves out what the file left to its default: a field written by hand keeps
// its shape when the simulator saves a changed tag into it.
struct WrittenSettings {
    bool attached = false;
    bool inject = false;  // the object; its keys are the field's inject and readLength
    bool scan = false;
    bool scanReaders = false;
    bool scanRounds = false;
    bool scanPauseMs = false;
    bool scanFailInventoryOnCalls = false;
};

struct Field {
    bool attached = true;
    QList<Tag> tags;
    QMap<QString, int> inject;         // an operation's inject key -> forced result
    std::optional<int> readLength;     // length a successful read reports instead
    ScanSettings scan;
    WrittenSettings written;
};

// The "inject" keys of the operations a field file can force a result on.
const QStringList& injectableOperations();

// Two tags with 12-byte EPCs and 64 bytes of user memory each.
Field builtinField();

// Parses a field file's content. On failure returns false and says what is wrong.
bool parseField(const QByteArray& json, Field& field, QString& error);

enum class JsonLayout { Indented, Compact };
QByteArray fieldToJson(const Field& field, JsonLayout layout = JsonLayout::Indented);

}  // namespace vt310sim

#endif
