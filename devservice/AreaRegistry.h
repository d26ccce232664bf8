#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class DevArea;
class ServiceCore;

// Every area the service can serve. A new area is one line in AreaRegistry.cpp.
class AreaRegistry {
public:
    struct Entry {
        QString name;
        std::function<DevArea*(ServiceCore&)> create;
    };

    static const std::vector<Entry>& entries();
    static QStringList names();
    static DevArea* create(const QString& name, ServiceCore& core);
};
