/*
 * Wraps zlib's one-shot compressor and its streaming decompressor for PDF Flate streams; a
 * compression failure throws, while decompression reports damage by returning an empty array.
 */
#include "Deflate.h"

#include "Error.h"

#include <zlib.h>

namespace lanyardo::pdf {

QByteArray deflate(QByteArrayView data, int level)
{
    // Sizes the output for the worst case; compress2 writes the real length back into capacity,
    // and the resize applies it.
    uLongf capacity = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(capacity), Qt::Uninitialized);
    const int result = compress2(reinterpret_cast<Bytef*>(out.data()), &capacity,
                                 reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), level);
    if (result != Z_OK)
        throw Error(QStringLiteral("Flate compression failed (%1)").arg(result));
    out.resize(qsizetype(capacity));
    return out;
}

QByteArray inflate(QByteArrayView data)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return {};
    QByteArray out;
    char buffer[16384];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    int result = Z_OK;
    // Inflates in 16 KiB chunks until zlib returns anything other than Z_OK; only Z_STREAM_END
    // counts as success, so truncated input also gives an empty array.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = ::inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

} // namespace lanyardo::pdf
