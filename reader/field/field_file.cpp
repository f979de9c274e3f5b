// SPDX-License-Identifier: MIT
#include "field_file.h"

#include "regular_file.h"

#include <memory>

using namespace vt310storage;

namespace vt310field {

namespace {

// Claims `path` for a change. False with the reason when it is held or must not change.
bool claimForChange(const std::string& path, std::unique_ptr<vt310storage::FileClaim>& claim, std::string& error)
{
    std::string claimError;
    switch (vt310storage::FileClaim::take(path, vt310storage::FileClaim::Missing::Allowed, claim, claimError)) {
    case vt310storage::FileClaim::Outcome::Held:
        return true;
    case vt310storage::FileClaim::Outcome::Busy:
        error = "the simulated reader holds it";
        return false;
    case vt310storage::FileClaim::Outcome::ReadOnly:
        error = "cannot save: " + claim->readOnlyReason();
        return false;
    case vt310storage::FileClaim::Outcome::Failed:
        break;
    }
    error = claimError;
    return false;
}

}  // namespace

bool loadFieldFile(const std::string& path, Field& field, std::string& error)
{
    std::string content;
    if (!vt310storage::readRegularFile(path, kMaxFieldFileBytes, "a field file", content, error))
        return false;
    return parseField(std::move(content), field, error);
}

bool loadFieldFile(vt310storage::FileClaim& claim, Field& field, std::string& error)
{
    std::string content;
    if (!claim.read(kMaxFieldFileBytes, "a field file", content, error))
        return false;
    return parseField(std::move(content), field, error);
}

bool fieldFileContent(const Field& field, std::string& content, std::string& error)
{
    // What is written is what the loader takes: a field it would refuse is not written.
    if (const std::string unloadable = unloadableField(field); !unloadable.empty()) {
        error = "cannot save: the field would not load: " + unloadable;
        return false;
    }
    // The file's own layout; an indented one that would pass the limit, compact (and so
    // it stays, being read back compact).
    content = fieldToJson(field, field.layout.json, field.layout.finalLineBreak);
    if (static_cast<std::int64_t>(content.size()) > kMaxFieldFileBytes && field.layout.json == JsonLayout::Indented)
        content = fieldToJson(field, JsonLayout::Compact);
    if (static_cast<std::int64_t>(content.size()) > kMaxFieldFileBytes) {
        error = "cannot save: " + std::to_string(content.size()) + " bytes; a field file is at most "
                + std::to_string(kMaxFieldFileBytes);
        return false;
    }
    return true;
}

bool saveFieldFile(vt310storage::FileClaim& claim, const Field& field, std::string& error)
{
    std::string content;
    return fieldFileContent(field, content, error) && claim.save(content, error);
}

bool saveFieldFile(const std::string& path, const Field& field, std::string& error)
{
    std::unique_ptr<vt310storage::FileClaim> claim;
    return claimForChange(path, claim, error) && saveFieldFile(*claim, field, error);
}

namespace {

// Claims `path` for a change of its whole content, which it may take only when it is
// not there, is empty or holds a field file: another kind of file is not destroyed.
bool claimFieldOrNothing(const std::string& path, std::unique_ptr<vt310storage::FileClaim>& claim, std::string& error)
{
    if (!claimForChange(path, claim, error) || !claim->checkReplaceable(error))
        return false;
    std::string content;
    if (claim->fileExists() && !claim->read(kMaxFieldFileBytes, "a field file", content, error))
        return false;
    Field existing;
    std::string unloadable;
    if (!content.empty() && !parseField(std::move(content), existing, unloadable)) {
        error = "it holds no field file (" + unloadable + "); not replaced";
        return false;
    }
    return true;
}

}  // namespace

bool replaceFieldFile(const std::string& path, const Field& field, std::string& error)
{
    std::unique_ptr<vt310storage::FileClaim> claim;
    return claimFieldOrNothing(path, claim, error) && saveFieldFile(*claim, field, error);
}

bool fieldFileReplaceable(const std::string& path, std::string& error)
{
    std::unique_ptr<vt310storage::FileClaim> claim;
    return claimFieldOrNothing(path, claim, error);
}

}  // namespace vt310field
