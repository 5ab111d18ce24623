#include "JsonWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace lanyardo {

namespace {

// Printable ASCII without the quote and the backslash: the serializer writes
// such a string unchanged between quotes, so long ones (a Base64 badge) are
// copied instead of going through the escaping serializer character by character.
bool needsNoEscaping(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
    });
}

void appendString(std::string& out, const std::string& text)
{
    if (needsNoEscaping(text)) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A finite number in JavaScript's Number::toString layout: the shortest
// digits that read back as the same double, in fixed notation from 1e-7 up
// to below 1e21 and in exponent notation outside.
void appendFiniteNumber(std::string& out, double value)
{
    if (value == 0) {
        out += '0'; // -0 too
        return;
    }
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, size_t(written.ptr - buffer));
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const size_t e = text.find('e');
    std::string digits(1, text.front());
    if (e > 2)
        digits.append(text.substr(2, e - 2));
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    const int k = int(digits.size());
    const int n = exponent + 1; // position of the decimal point
    if (k <= n && n <= 21) {
        out += digits;
        out.append(size_t(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, 0, size_t(n));
        out += '.';
        out.append(digits, size_t(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(size_t(-n), '0');
        out += digits;
    } else {
        out += digits.front();
        if (k > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += n - 1 < 0 ? "e-" : "e+";
        out += std::to_string(std::abs(n - 1));
    }
}

void newLine(std::string& out, int indent, int level)
{
    out += '\n';
    out.append(size_t(indent) * size_t(level), ' ');
}

// indent < 0: compact. Otherwise the layout of nlohmann's dump(indent):
// empty containers as {} and [], one member or item per line, ": " after names.
void append(std::string& out, const Json& value, int indent, int level)
{
    switch (value.type()) {
    case Json::value_t::object: {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            if (indent >= 0)
                newLine(out, indent, level + 1);
            appendString(out, it.key());
            out += indent >= 0 ? ": " : ":";
            append(out, it.value(), indent, level + 1);
        }
        if (indent >= 0)
            newLine(out, indent, level);
        out += '}';
        return;
    }
    case Json::value_t::array: {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const Json& item : value) {
            if (!first)
                out += ',';
            first = false;
            if (indent >= 0)
                newLine(out, indent, level + 1);
            append(out, item, indent, level + 1);
        }
        if (indent >= 0)
            newLine(out, indent, level);
        out += ']';
        return;
    }
    case Json::value_t::string:
        appendString(out, value.get_ref<const std::string&>());
        return;
    case Json::value_t::number_float:
        appendJsonNumber(out, value.get<double>());
        return;
    default:
        // Integers keep every digit they were read with; booleans and null.
        out += value.dump();
        return;
    }
}

} // namespace

std::string writeJson(const Json& value, int indent)
{
    std::string out;
    append(out, value, indent, 0);
    return out;
}

void appendJsonNumber(std::string& out, double value)
{
    if (std::isfinite(value))
        appendFiniteNumber(out, value);
    else
        out += "null";
}

QString jsNumberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    std::string out;
    appendFiniteNumber(out, value);
    return QString::fromStdString(out);
}

} // namespace lanyardo
