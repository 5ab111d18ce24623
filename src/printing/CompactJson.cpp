/*
 * Serializes a JSON value to compact text by walking it recursively. Objects and arrays are laid
 * out here, strings made only of plain printable ASCII are copied straight between quotes, and
 * floating-point numbers go through appendJsonNumber. Integers, booleans, null and strings that
 * need escapes are left to the library's own dump. appendJsonNumber takes the shortest round-trip
 * digits from to_chars and rearranges them into a plain or an exponent layout.
 */
#include "CompactJson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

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

} // namespace

void appendJsonNumber(std::string& out, double value)
{
    // NaN and the infinities have no JSON form; null is what JSON.stringify writes for them.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0) {
        // Negative zero compares equal to zero and lands here, so its sign, which to_chars would
        // keep, is dropped.
        out += '0'; // -0 too
        return;
    }
    // The shortest digits that read back as the same double, then laid out
    // as JavaScript writes a number: the service's peers rebuild the signed
    // text that way, and nlohmann would write 62.0 or 2.5e-08.
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, size_t(written.ptr - buffer));
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const size_t e = text.find('e');
    std::string digits(1, text.front());
    // Scientific text is "d" or "d.ddd" before the 'e', so e > 2 only when there are fraction
    // digits: "6.2e+01" gives digits "62", while "1e-03" gives just "1".
    if (e > 2)
        digits.append(text.substr(2, e - 2));
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    const int k = int(digits.size());
    const int n = exponent + 1; // position of the decimal point
    // Traces: 62 has n 2 and k 2, giving "62"; 1234.5 has n 4 and k 5, giving "1234.5"; 0.001 has
    // n -2, giving "0.001"; 2.5e-8 has n -7 and takes the exponent form "2.5e-8"; 1e21 has n 22,
    // giving "1e+21".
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

namespace {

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
            // Keys take the same path as string values, so plain keys also skip the escaping
            // serializer.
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
    case Json::value_t::number_float:
        appendJsonNumber(out, value.get<double>());
        return;
    default:
        break;
    }
    // dump(-1) writes without white space, and the replace handler puts U+FFFD in place of invalid
    // UTF-8 instead of throwing.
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
