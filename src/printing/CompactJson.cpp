#include "CompactJson.h"

#include <algorithm>

namespace lanyardo {

namespace {

// Printable ASCII without the quote and the backslash: the serializer writes
// such a string unchanged between quotes.
bool needsNoEscaping(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
    });
}

void append(std::string& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            append(out, Json(it.key()));
            out += ':';
            append(out, it.value());
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& item : value) {
            if (!first)
                out += ',';
            first = false;
            append(out, item);
        }
        out += ']';
        return;
    }
    case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        if (needsNoEscaping(text)) {
            out += '"';
            out += text;
            out += '"';
            return;
        }
        break;
    }
    default:
        break;
    }
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

std::string compactJson(const Json& value)
{
    std::string out;
    append(out, value);
    return out;
}

} // namespace lanyardo
