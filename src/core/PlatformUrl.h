#pragma once

#include <QString>

namespace lanyardo {

// The origin ("scheme://host[:port]") of a platform URL as a user typed it:
// surrounding white space removed, "https://" assumed when no http(s) scheme
// is given. Throws lanyardo::Error ("Invalid URL: ...") when no host can be read.
// Shared by the login (where "/default.json" lives) and the badge's profile link.
QString platformOrigin(const QString& typedUrl);

} // namespace lanyardo
