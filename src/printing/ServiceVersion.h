#pragma once

#include <QString>

#include <array>
#include <initializer_list>

namespace lanyardo {

// The print service's version: major, minor, patch and a release-candidate
// part (negative for "-rcN", 0 for a release).
struct ServiceVersion {
    std::array<int, 4> parts{};

    static ServiceVersion parse(const QString& text);

    // Compares only as many parts as `test` names, major part first:
    // negative when this version is lower, 0 when equal, positive when higher.
    int compare(std::initializer_list<int> test) const;
    bool is(std::initializer_list<int> test) const { return compare(test) == 0; }
    bool below(std::initializer_list<int> test) const { return compare(test) < 0; }
};

} // namespace lanyardo
