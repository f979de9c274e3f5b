// SPDX-License-Identifier: MIT
// Field files for the simulated reader, built key by key; json() is always a whole
// document. A key left unset is left out, so the simulator's default holds.
#ifndef UHF_TESTS_FIELD_BUILDER_H
#define UHF_TESTS_FIELD_BUILDER_H

#include "inject_keys.h"
#include "operations.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <string>
#include <vector>

class FieldBuilder {
public:
    FieldBuilder& detached()
    {
        m_field["attached"] = false;
        return *this;
    }

    // A tag in the field, after those added before. An empty user, password or lock is
    // left out of the file.
    FieldBuilder& tag(const std::string& epc, const std::string& user = "", const std::string& password = "",
                      const std::string& lock = "")
    {
        QJsonObject tag{{"epc", QString::fromStdString(epc)}};
        if (!user.empty())
            tag["user"] = QString::fromStdString(user);
        if (!password.empty())
            tag["password"] = QString::fromStdString(password);
        if (!lock.empty())
            tag["lock"] = QString::fromStdString(lock);
        m_tags.append(tag);
        return *this;
    }

    // The operation answers with this result.
    FieldBuilder& inject(vt310common::Operation operation, int result)
    {
        return inject(std::string(vt310field::injectKeyOf(operation)), result);
    }
    // Any key under "inject", such as "readLength".
    FieldBuilder& inject(const std::string& key, int value)
    {
        QJsonObject inject = m_field["inject"].toObject();
        inject[QString::fromStdString(key)] = value;
        m_field["inject"] = inject;
        return *this;
    }

    FieldBuilder& scan(const std::vector<int>& readers, int rounds, int pauseMs,
                       const std::vector<int>& failInventoryOnCalls = {})
    {
        QJsonObject scan{{"readers", array(readers)}, {"rounds", rounds}, {"pauseMs", pauseMs}};
        if (!failInventoryOnCalls.empty())
            scan["failInventoryOnCalls"] = array(failInventoryOnCalls);
        m_field["scan"] = scan;
        return *this;
    }

    std::string json() const
    {
        QJsonObject field = m_field;
        field["tags"] = m_tags;
        return QJsonDocument(field).toJson(QJsonDocument::Compact).toStdString();
    }

private:
    static QJsonArray array(const std::vector<int>& numbers)
    {
        QJsonArray array;
        for (int number : numbers)
            array.append(number);
        return array;
    }

    QJsonObject m_field;
    QJsonArray m_tags;
};

#endif
