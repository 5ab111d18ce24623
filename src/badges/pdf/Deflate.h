#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace lanyardo::pdf {

// zlib-wrapped deflate, as PDF's FlateDecode reads it.
QByteArray deflate(QByteArrayView data, int level = 6);

// For tests and checks: the inflated bytes, or an empty array on damaged input.
QByteArray inflate(QByteArrayView data);

} // namespace lanyardo::pdf
