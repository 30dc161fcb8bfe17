// SPDX-License-Identifier: MIT
// Fuzz target: the GPS library's reader of gpsd's stream.
//
// The first byte says how many times the rest of the input is repeated to
// make the stream (1 to 8, so that lines beyond GPS_GPSD_LINE_MAX are
// within reach), the second in what chunks a second reader is fed it. Both
// readers must come to the same verdict, and when the stream is sound keep
// the same bytes; what they keep is whole sentence lines only, never
// longer than the line limit, and goes on through the sentence reader.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decoder.h"
#include "gpsd_reader.h"

namespace {

void require(bool ok) {
    if (!ok)
        abort();
}

std::string kept_by(gps::GpsdReader& reader, const std::string& stream, size_t chunk) {
    std::string kept;
    std::string buf;
    for (size_t at = 0; at < stream.size(); at += chunk) {
        buf = stream.substr(at, chunk);
        const size_t n = reader.filter(&buf[0], buf.size());
        require(n <= buf.size());
        kept.append(buf, 0, n);
    }
    return kept;
}

// Every line kept starts a sentence and fits the limit; only the last may
// still be open.
void check_lines(const std::string& kept) {
    size_t start = 0;
    while (start < kept.size()) {
        require(kept[start] == '$' || kept[start] == '!');
        size_t end = kept.find('\n', start);
        end = end == std::string::npos ? kept.size() : end + 1;
        require(end - start <= GPS_GPSD_LINE_MAX);
        start = end;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const int repeats = 1 + (data[0] & 7);
    const size_t chunk = 1 + data[1];
    const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::string stream;
    for (int i = 0; i < repeats; ++i)
        stream += body;

    gps::GpsdReader whole, chunked;
    const std::string a = kept_by(whole, stream, stream.size() + 1);
    const std::string b = kept_by(chunked, stream, chunk);
    require(whole.failure() == chunked.failure());
    require(whole.watching() == chunked.watching());
    require(whole.failure() == GPS_OK || whole.failure() == GPS_ERR_GPSD_PROTOCOL ||
            whole.failure() == GPS_ERR_GPSD_REFUSED);
    if (whole.failure() == GPS_OK) {
        require(a == b);
        check_lines(a);
    } else {
        require(a.empty());  // one read: nothing kept once the stream failed
        check_lines(b);
        char probe[] = "$GPTXT,01,01,02,x*00\r\n";
        require(chunked.filter(probe, sizeof probe - 1) == 0);
    }
    gps::Decoder decoder;
    decoder.feed(b.data(), b.size());
    return 0;
}
