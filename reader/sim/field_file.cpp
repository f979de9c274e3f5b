// SPDX-License-Identifier: MIT
#include "field_file.h"

#include "storage.h"

namespace vt310sim {

bool loadFieldFile(const std::string& path, Field& field, QString& error)
{
    std::string content;
    std::string readError;
    if (!storage::readRegularFile(path, kMaxFieldFileBytes, "a field file", content, readError)) {
        error = QString::fromLocal8Bit(readError.c_str());
        return false;
    }
    return parseField(QByteArray::fromStdString(content), field, error);
}

bool saveFieldFile(const std::string& path, const Field& field, QString& error)
{
    QByteArray content = fieldToJson(field, JsonLayout::Indented);
    if (content.size() > kMaxFieldFileBytes)
        content = fieldToJson(field, JsonLayout::Compact);
    if (content.size() > kMaxFieldFileBytes) {
        error = QString("cannot save: %1 bytes; a field file is at most %2").arg(content.size()).arg(kMaxFieldFileBytes);
        return false;
    }
    // What is written is what the loader takes: a field it would refuse is not written.
    Field reloaded;
    QString loadError;
    if (!parseField(content, reloaded, loadError)) {
        error = "cannot save: the field would not load: " + loadError;
        return false;
    }
    std::string saveError;
    if (!storage::replaceFile(path, content.toStdString(), saveError)) {
        error = QString::fromLocal8Bit(saveError.c_str());
        return false;
    }
    return true;
}

}  // namespace vt310sim
