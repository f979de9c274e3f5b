// SPDX-License-Identifier: MIT
#include "field_file.h"

#include <memory>

using namespace vt310base;

namespace vt310sim {

namespace {

// Both loaders end here, so a file read by its path and one read through a claim are parsed by the
// same rules.
bool parseContent(const std::string& content, Field& field, QString& error)
{
    return parseField(QByteArray::fromStdString(content), field, error);
}

// Claims `path` for a change. False with the reason when it is held or must not change.
bool claimForChange(const std::string& path, std::unique_ptr<storage::FileClaim>& claim, QString& error)
{
    std::string claimError;
    switch (storage::FileClaim::take(path, storage::FileClaim::Missing::Allowed, claim, claimError)) {
    case storage::FileClaim::Outcome::Held:
        return true;
    case storage::FileClaim::Outcome::Busy:
        error = "the simulated reader holds it";
        return false;
    // The reason is read from the claim, so `claim` is set here although the result is false:
    // callers must go by the return value, not by the pointer.
    case storage::FileClaim::Outcome::ReadOnly:
        error = QString::fromLocal8Bit(("cannot save: " + claim->readOnlyReason()).c_str());
        return false;
    case storage::FileClaim::Outcome::Failed:
        break;
    }
    error = QString::fromLocal8Bit(claimError.c_str());
    return false;
}

}  // namespace

bool loadFieldFile(const std::string& path, Field& field, QString& error)
{
    std::string content;
    std::string readError;
    if (!storage::readRegularFile(path, kMaxFieldFileBytes, "a field file", content, readError)) {
        error = QString::fromLocal8Bit(readError.c_str());
        return false;
    }
    return parseContent(content, field, error);
}

// Reads through the claim the caller already has, where the overload above opens the path itself
// and takes no claim.
bool loadFieldFile(storage::FileClaim& claim, Field& field, QString& error)
{
    std::string content;
    std::string readError;
    if (!claim.read(kMaxFieldFileBytes, "a field file", content, readError)) {
        error = QString::fromLocal8Bit(readError.c_str());
        return false;
    }
    return parseContent(content, field, error);
}

// On failure `content` may still hold the refused bytes, so it is to be used only when the result
// is true.
bool fieldFileContent(const Field& field, QByteArray& content, QString& error)
{
    content = fieldToJson(field, JsonLayout::Indented);
    // The limit itself is allowed: 1,048,576 bytes stay indented, and one byte more switches to
    // the compact form. The next check then measures whichever form was kept.
    if (content.size() > kMaxFieldFileBytes)
        content = fieldToJson(field, JsonLayout::Compact);
    if (content.size() > kMaxFieldFileBytes) {
        error = QString("cannot save: %1 bytes; a field file is at most %2").arg(content.size()).arg(kMaxFieldFileBytes);
        return false;
    }
    // What is written is what the loader takes: a field it would refuse is not written.
    Field reloaded;
    QString loadError;
    // Only whether the parse succeeds matters; `reloaded` is thrown away.
    if (!parseField(content, reloaded, loadError)) {
        error = "cannot save: the field would not load: " + loadError;
        return false;
    }
    return true;
}

bool saveFieldFile(storage::FileClaim& claim, const Field& field, QString& error)
{
    QByteArray content;
    // The content is built and checked before the claim is asked to save, so a field that is
    // refused never reaches the file.
    if (!fieldFileContent(field, content, error))
        return false;
    std::string saveError;
    if (!claim.save(content.toStdString(), saveError)) {
        error = QString::fromLocal8Bit(saveError.c_str());
        return false;
    }
    return true;
}

bool saveFieldFile(const std::string& path, const Field& field, QString& error)
{
    std::unique_ptr<storage::FileClaim> claim;
    // The && keeps `*claim` from being dereferenced unless the claim was taken. The claim lasts
    // for this one save and is destroyed on return.
    return claimForChange(path, claim, error) && saveFieldFile(*claim, field, error);
}

// Takes the same claim as a save by path but passes no content to it. The claim ends on return, so
// a true answer does not reserve the file for a later save.
bool fieldFileReplaceable(const std::string& path, QString& error)
{
    std::unique_ptr<storage::FileClaim> claim;
    if (!claimForChange(path, claim, error))
        return false;
    std::string checkError;
    if (!claim->checkReplaceable(checkError)) {
        error = QString::fromLocal8Bit(checkError.c_str());
        return false;
    }
    return true;
}

}  // namespace vt310sim
