#include "PrintResult.h"

namespace lanyardo {

Json PrintResult::toJson() const
{
    Json out = Json::object();
    out["method"] = method.toStdString();
    if (isQz()) {
        Json names = Json::array();
        for (const QString& name : printerNames)
            names.push_back(name.toStdString());
        out["printerNames"] = std::move(names);
    }
    return out;
}

} // namespace lanyardo
