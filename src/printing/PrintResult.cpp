/*
 * Serialises a print outcome: "method" always, "printerNames" only for "qz", and
 * "timedOutPrinters" for both "qz" and "timeout", so "dialog" carries the method alone.
 */
#include "PrintResult.h"

namespace lanyardo {

namespace {

Json names(const QStringList& list)
{
    Json out = Json::array();
    for (const QString& name : list)
        out.push_back(name.toStdString());
    return out;
}

} // namespace

Json PrintResult::toJson() const
{
    Json out = Json::object();
    out["method"] = method.toStdString();
    if (isQz())
        out["printerNames"] = names(printerNames);
    if (isQz() || isTimedOut())
        out["timedOutPrinters"] = names(timedOutPrinters);
    return out;
}

} // namespace lanyardo
