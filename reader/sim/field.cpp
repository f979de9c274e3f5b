// SPDX-License-Identifier: MIT
#include "field.h"

#include "counted.h"
#include "operation_rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <limits>

using namespace vt310base;

namespace vt310sim {

namespace {

// The three upper limits for the scan section are inclusive. The first two also multiply into the
// bound for failInventoryOnCalls, 64 * 10000 = 640000, so raising them must keep that product
// within an int.
constexpr int kMaxScanReaders = 64;
constexpr int kMaxScanRounds = 10000;
constexpr int kMaxScanPauseMs = 10000;

// A name's position is the number of its LockState: readLock casts the index to the enum and
// tagsToJson indexes with the enum. The order here and the enum's values must change together.
const char* const kLockNames[] = {"unlocked", "locked", "permalocked"};

// Collects the first problem found while reading a document; later checks are skipped.
class Problems {
public:
    // The result is false every time, so a reader can note the problem and give up in one return
    // statement.
    bool fail(const QString& what)
    {
        // An empty text stands for "no problem yet", so a message passed in must not be empty.
        if (m_error.isEmpty())
            m_error = what;
        return false;
    }
    const QString& error() const { return m_error; }

private:
    QString m_error;
};

// Spells out the ASCII ranges, since QChar's own digit test also accepts digits of other scripts.
// An empty text passes, which is how an empty memory can be written.
bool isHexText(const QString& text)
{
    for (QChar c : text) {
        const ushort u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex)
            return false;
    }
    // An odd count has to be refused here: QByteArray::fromHex would take "ABC" without complaint
    // as the two bytes 0A BC.
    return text.size() % 2 == 0;
}

// Leaves `bytes` untouched on failure. The check comes before the conversion because fromHex skips
// characters that are not hex digits instead of reporting them.
bool readHex(const QJsonValue& value, const QString& where, QByteArray& bytes, Problems& problems)
{
    if (!value.isString())
        return problems.fail(where + ": expected a hex string");
    const QString text = value.toString();
    // Quotes at most 40 characters, so that a long memory with one bad digit does not fill the
    // message.
    if (!isHexText(text))
        return problems.fail(where + ": '" + text.left(40) + "' is not an even number of hex digits");
    bytes = QByteArray::fromHex(text.toLatin1());
    return true;
}

// Accepts `low` and `high` themselves, and leaves `number` untouched on failure.
bool readInt(const QJsonValue& value, const QString& where, int low, int high, int& number,
             Problems& problems)
{
    const double d = value.toDouble(std::numeric_limits<double>::quiet_NaN());
    // JSON numbers arrive as doubles, which hold every int exactly. With 1.5 the floor is 1 and
    // differs, so it is refused; 2.0 passes as 2. The range has to be checked before the cast
    // below, which is undefined for a value outside int.
    if (!value.isDouble() || std::floor(d) != d || d < low || d > high)
        return problems.fail(where + QString(": expected a whole number from %1 to %2").arg(low).arg(high));
    number = static_cast<int>(d);
    return true;
}

// Refuses a key outside `known`, so a misspelled setting is reported instead of silently leaving
// its default. Here `where` brings its own separator, as in "scan: ", and is empty at the top
// level.
bool checkKeys(const QJsonObject& object, const QString& where, const QStringList& known,
               Problems& problems)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!known.contains(it.key()))
            return problems.fail(where + "unknown key '" + it.key() + "'");
    }
    return true;
}

// A 32-bit password as 8 hex digits.
bool readPassword(const QJsonValue& value, const QString& where, quint32& password, Problems& problems)
{
    QByteArray bytes;
    if (!readHex(value, where, bytes, problems))
        return false;
    // Rejects the empty string too, which readHex lets through as zero bytes.
    if (bytes.size() != 4)
        return problems.fail(where + ": expected 8 hex digits (32 bits)");
    // The first two digits are the highest byte: "12345678" becomes 0x12345678. Going through
    // quint8 stops a byte from 80 up being sign-extended over the higher bits, and quint32 keeps
    // the shift by 24 out of signed arithmetic.
    password = (quint32(quint8(bytes[0])) << 24) | (quint32(quint8(bytes[1])) << 16) | (quint32(quint8(bytes[2])) << 8)
               | quint32(quint8(bytes[3]));
    return true;
}

bool readLock(const QJsonValue& value, const QString& where, LockState& lock, Problems& problems)
{
    // A value that is no string gives an empty text here, which matches none of the names.
    const QString name = value.toString();
    int state = 0;
    // Ends at the index of the matching name, 1 for "locked", or at 3 when none matches; 3 must
    // stay the length of kLockNames.
    while (state < 3 && name != kLockNames[state])
        ++state;
    if (!value.isString() || state == 3)
        return problems.fail(where + ": expected \"unlocked\", \"locked\" or \"permalocked\"");
    lock = static_cast<LockState>(state);
    return true;
}

// Hex of whole 16-bit words, at most `maxBytes`; `what` names it in the error.
bool readWords(const QJsonValue& value, const QString& where, const char* what, int maxBytes, QByteArray& bytes,
               Problems& problems)
{
    if (!readHex(value, where, bytes, problems))
        return false;
    // An empty value passes as zero words; "112233" is three bytes and is refused. By then `bytes`
    // already holds the refused value, so callers must drop it on failure.
    if (bytes.size() % 2 != 0 || bytes.size() > maxBytes)
        return problems.fail(where + QString(": %1; %2 is whole 16-bit words, at most %3 bytes")
                                         .arg(QString::fromStdString(counted(bytes.size(), "byte", "bytes")))
                                         .arg(what)
                                         .arg(maxBytes));
    return true;
}

// Only 'epc' is required; a missing key leaves the default of the Tag passed in. On failure the
// tag may be half filled, so parseField appends it only after success.
bool readTag(const QJsonValue& value, const QString& where, Tag& tag, Problems& problems)
{
    if (!value.isObject())
        return problems.fail(where + ": expected an object");
    const QJsonObject object = value.toObject();
    if (!checkKeys(object, where + ": ",
                   {"epc", "user", "password", "lock", "killPassword", "killPasswordLock", "passwordLock", "epcLock",
                    "pc", "tid"},
                   problems))
        return false;
    if (!object.contains("epc"))
        return problems.fail(where + ": missing 'epc'");
    if (!readWords(object["epc"], where + ".epc", "an EPC", kMaxEpcBytes, tag.epc, problems))
        return false;
    // User memory goes through readHex, not readWords, so an odd number of bytes is allowed.
    if (object.contains("user")) {
        if (!readHex(object["user"], where + ".user", tag.user, problems))
            return false;
        if (tag.user.size() > kMaxUserBytes)
            return problems.fail(where + QString(".user: %1; at most %2")
                                                 .arg(QString::fromStdString(counted(tag.user.size(), "byte", "bytes")))
                                                 .arg(kMaxUserBytes));
    }
    // Neither this key nor 'lock' gets a written flag, because tagsToJson writes both for every
    // tag.
    if (object.contains("password") && !readPassword(object["password"], where + ".password", tag.accessPassword, problems))
        return false;
    if (object.contains("lock") && !readLock(object["lock"], where + ".lock", tag.userLock, problems))
        return false;
    // The flags in tag.written remember which optional keys the document spelled out, so that
    // tagsToJson writes them back even when they hold the default value.
    tag.written.killPassword = object.contains("killPassword");
    if (tag.written.killPassword
        && !readPassword(object["killPassword"], where + ".killPassword", tag.killPassword, problems))
        return false;
    tag.written.killPasswordLock = object.contains("killPasswordLock");
    if (tag.written.killPasswordLock
        && !readLock(object["killPasswordLock"], where + ".killPasswordLock", tag.killPasswordLock, problems))
        return false;
    tag.written.passwordLock = object.contains("passwordLock");
    if (tag.written.passwordLock
        && !readLock(object["passwordLock"], where + ".passwordLock", tag.accessPasswordLock, problems))
        return false;
    tag.written.epcLock = object.contains("epcLock");
    if (tag.written.epcLock && !readLock(object["epcLock"], where + ".epcLock", tag.epcLock, problems))
        return false;
    tag.written.pc = object.contains("pc");
    if (tag.written.pc) {
        QByteArray pc;
        if (!readHex(object["pc"], where + ".pc", pc, problems))
            return false;
        if (pc.size() != 2)
            return problems.fail(where + ".pc: expected 4 hex digits (16 bits)");
        // Only the bits in kPcKeptBits are stored; the others given in the file are dropped
        // without an error.
        tag.pcKeptBits = static_cast<quint16>((quint8(pc[0]) << 8) | quint8(pc[1])) & kPcKeptBits;
    }
    if (object.contains("tid")) {
        QByteArray tid;
        if (!readWords(object["tid"], where + ".tid", "a TID", kMaxTidBytes, tid, problems))
            return false;
        // Assigned only when the key is there, so "tid": "" gives a present but empty TID,
        // distinct from a tag without the key.
        tag.tid = tid;
    }
    return true;
}

// An empty array is valid and gives an empty list. A bad entry is named by its index, as in
// "scan.readers[2]", and leaves the entries before it in `numbers`.
bool readIntList(const QJsonValue& value, const QString& where, int low, int high, int maxCount,
                 QList<int>& numbers, Problems& problems)
{
    if (!value.isArray())
        return problems.fail(where + ": expected an array of whole numbers");
    const QJsonArray array = value.toArray();
    if (array.size() > maxCount)
        return problems.fail(where + ": at most " + QString::fromStdString(counted(maxCount, "entry", "entries")));
    // The list in the file replaces whatever default the settings held instead of adding to it.
    numbers.clear();
    for (int i = 0; i < array.size(); ++i) {
        int number = 0;
        if (!readInt(array[i], where + QString("[%1]").arg(i), low, high, number, problems))
            return false;
        numbers.append(number);
    }
    return true;
}

bool readScan(const QJsonValue& value, ScanSettings& scan, WrittenSettings& written, Problems& problems)
{
    if (!value.isObject())
        return problems.fail("scan: expected an object");
    const QJsonObject object = value.toObject();
    if (!checkKeys(object, "scan: ", {"readers", "rounds", "pauseMs", "failInventoryOnCalls"}, problems))
        return false;
    // Set even for an empty object, so that "scan": {} is still there when the field is written
    // back.
    written.scan = true;
    written.scanReaders = object.contains("readers");
    written.scanRounds = object.contains("rounds");
    written.scanPauseMs = object.contains("pauseMs");
    written.scanFailInventoryOnCalls = object.contains("failInventoryOnCalls");
    if (written.scanReaders
        && !readIntList(object["readers"], "scan.readers", std::numeric_limits<int>::min(),
                        std::numeric_limits<int>::max(), kMaxScanReaders, scan.readers, problems))
        return false;
    if (written.scanRounds && !readInt(object["rounds"], "scan.rounds", 0, kMaxScanRounds, scan.rounds, problems))
        return false;
    if (written.scanPauseMs && !readInt(object["pauseMs"], "scan.pauseMs", 0, kMaxScanPauseMs, scan.pauseMs, problems))
        return false;
    // Calls are counted from 1. The highest number, 640000, is one call for each of the most
    // readers in each of the most rounds.
    if (written.scanFailInventoryOnCalls
        && !readIntList(object["failInventoryOnCalls"], "scan.failInventoryOnCalls", 1,
                        kMaxScanReaders * kMaxScanRounds, kMaxScanReaders * kMaxScanRounds,
                        scan.failInventoryOnCalls, problems))
        return false;
    return true;
}

bool readInject(const QJsonValue& value, Field& field, Problems& problems)
{
    if (!value.isObject())
        return problems.fail("inject: expected an object");
    const QJsonObject object = value.toObject();
    // A copy, so that adding "readLength" does not change the shared list injectableOperations()
    // returns.
    QStringList known = injectableOperations();
    known << "readLength";
    if (!checkKeys(object, "inject: ", known, problems))
        return false;
    field.written.inject = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
        int number = 0;
        const QString where = "inject." + it.key();
        // A forced read length is not an operation's result, so any int is allowed and it is kept
        // apart from the inject map.
        if (it.key() == "readLength") {
            if (!readInt(it.value(), where, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                         number, problems))
                return false;
            field.readLength = number;
            continue;
        }
        // A forced result is a failure: 0 or less for an operation that succeeds with a
        // positive result (open), negative for the rest.
        bool successIsPositive = false;
        // checkKeys has already limited the key to this table, so one entry matches. The key is
        // compared by data and size, with no reliance on a terminating null.
        for (const OperationRules& info : kOperationRules)
            if (it.key() == QLatin1String(info.injectKey.data(), static_cast<int>(info.injectKey.size())))
                successIsPositive = operationInfo(info.operation).successIsPositive;
        // With a positive success, 0 is accepted and 1 refused; for the other operations -1 is the
        // highest accepted and 0 is refused.
        const int highest = successIsPositive ? 0 : -1;
        if (!readInt(it.value(), where, std::numeric_limits<int>::min(), highest, number, problems))
            return false;
        field.inject.insert(it.key(), number);
    }
    return true;
}

QString hexText(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QJsonArray intsToJson(const QList<int>& numbers)
{
    QJsonArray array;
    for (int number : numbers)
        array.append(number);
    return array;
}

// Pads to the eight digits readPassword insists on: 0x1234 becomes "00001234".
QString passwordText(quint32 password)
{
    return QString("%1").arg(password, 8, 16, QChar('0')).toUpper();
}

// Every tag with its EPC, user memory, access password and user memory lock; the other
// keys where the file spelled them out or the tag no longer holds their default.
QJsonArray tagsToJson(const QList<Tag>& tags)
{
    QJsonArray array;
    for (const Tag& tag : tags) {
        QJsonObject object;
        object["epc"] = hexText(tag.epc);
        object["user"] = hexText(tag.user);
        object["password"] = passwordText(tag.accessPassword);
        object["lock"] = kLockNames[static_cast<int>(tag.userLock)];
        // The flag keeps a default the file spelled out; the comparison adds a value that was set
        // later without the flag.
        if (tag.written.killPassword || tag.killPassword != 0)
            object["killPassword"] = passwordText(tag.killPassword);
        if (tag.written.killPasswordLock || tag.killPasswordLock != LockState::Unlocked)
            object["killPasswordLock"] = kLockNames[static_cast<int>(tag.killPasswordLock)];
        if (tag.written.passwordLock || tag.accessPasswordLock != LockState::Unlocked)
            object["passwordLock"] = kLockNames[static_cast<int>(tag.accessPasswordLock)];
        if (tag.written.epcLock || tag.epcLock != LockState::Unlocked)
            object["epcLock"] = kLockNames[static_cast<int>(tag.epcLock)];
        // Writes the whole word from pcWord(), not just the kept bits; readTag masks it again when
        // the text is read back.
        if (tag.written.pc || (tag.pcKeptBits & kPcKeptBits) != 0)
            object["pc"] = QString("%1").arg(tag.pcWord(), 4, 16, QChar('0')).toUpper();
        // Needs no written flag: the presence of the TID itself says whether the key is written.
        if (tag.tid)
            object["tid"] = hexText(*tag.tid);
        array.append(object);
    }
    return array;
}

}  // namespace

// Built on the first call from kOperationRules and shared afterwards, so a new entry in that table
// becomes a valid "inject" key without a change here.
const QStringList& injectableOperations()
{
    static const QStringList names = [] {
        QStringList keys;
        for (const OperationRules& info : kOperationRules)
            keys << QString::fromLatin1(info.injectKey.data(), static_cast<int>(info.injectKey.size()));
        return keys;
    }();
    return names;
}

Field builtinField()
{
    Field field;
    Tag first;
    first.epc = QByteArray::fromHex("300833B2DDD9014000000000");
    // User memory counts up from 00 to 3F, so each byte shows its own address.
    for (int i = 0; i < 64; ++i)
        first.user.append(static_cast<char>(i));
    // Differs from the first tag in the last EPC byte alone, and its 64 bytes of user memory are
    // all zero.
    Tag second;
    second.epc = QByteArray::fromHex("300833B2DDD9014000000001");
    second.user = QByteArray(64, '\0');
    field.tags = {first, second};
    return field;
}

// On failure `error` names the first problem and `field` keeps its old value; on success `error`
// is not touched.
bool parseField(const QByteArray& json, Field& field, QString& error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (document.isNull()) {
        error = QString("not valid JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset);
        return false;
    }
    if (!document.isObject()) {
        error = "expected a JSON object at the top";
        return false;
    }
    // Starts from a default Field, not from the caller's, so a key missing from the document does
    // not keep an earlier setting.
    Field loaded;
    Problems problems;
    const QJsonObject root = document.object();
    // An unknown key at the top skips every section, and the test after this block reports it.
    if (checkKeys(root, "", {"attached", "tags", "inject", "scan"}, problems)) {
        if (root.contains("attached")) {
            loaded.written.attached = true;
            if (root["attached"].isBool())
                loaded.attached = root["attached"].toBool();
            else
                problems.fail("attached: expected true or false");
        }
        if (root.contains("tags")) {
            if (!root["tags"].isArray()) {
                problems.fail("tags: expected an array");
            } else {
                const QJsonArray tags = root["tags"].toArray();
                // Stops at the first bad tag. The condition also skips all tags when 'attached'
                // was already wrong, since that failure does not return.
                for (int i = 0; i < tags.size() && problems.error().isEmpty(); ++i) {
                    Tag tag;
                    if (readTag(tags[i], QString("tags[%1]").arg(i), tag, problems))
                        loaded.tags.append(tag);
                }
            }
        }
        if (root.contains("inject") && problems.error().isEmpty())
            readInject(root["inject"], loaded, problems);
        if (root.contains("scan") && problems.error().isEmpty())
            readScan(root["scan"], loaded.scan, loaded.written, problems);
    }
    if (!problems.error().isEmpty()) {
        error = problems.error();
        return false;
    }
    // The one place the caller's field changes, reached only after the whole document has been
    // accepted.
    field = loaded;
    return true;
}

// Gives text that parseField can read back. The tags are written even when there are none; the
// other sections depend on the written flags, so code that sets such a value must set its flag too
// or the value is left out.
QByteArray fieldToJson(const Field& field, JsonLayout layout)
{
    QJsonObject document;
    document["tags"] = tagsToJson(field.tags);
    if (field.written.attached)
        document["attached"] = field.attached;
    if (field.written.inject) {
        QJsonObject inject;
        for (auto it = field.inject.begin(); it != field.inject.end(); ++it)
            inject[it.key()] = it.value();
        // Written only inside an "inject" section, so it also depends on written.inject.
        if (field.readLength)
            inject["readLength"] = *field.readLength;
        document["inject"] = inject;
    }
    if (field.written.scan) {
        QJsonObject scan;
        if (field.written.scanReaders)
            scan["readers"] = intsToJson(field.scan.readers);
        if (field.written.scanRounds)
            scan["rounds"] = field.scan.rounds;
        if (field.written.scanPauseMs)
            scan["pauseMs"] = field.scan.pauseMs;
        if (field.written.scanFailInventoryOnCalls)
            scan["failInventoryOnCalls"] = intsToJson(field.scan.failInventoryOnCalls);
        document["scan"] = scan;
    }
    return QJsonDocument(document).toJson(layout == JsonLayout::Indented ? QJsonDocument::Indented
                                                                         : QJsonDocument::Compact);
}

}  // namespace vt310sim
