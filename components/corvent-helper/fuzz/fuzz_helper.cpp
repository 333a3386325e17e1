// Feeds arbitrary bytes to the helper pipe's frame reader, both message
// parsers and a whole service-side session. Beyond "no crash": every message
// read must write and read back to the same value, and every answer a
// session writes must be a readable response.
//
//   cmake --preset fuzz && cmake --build build/fuzz --target corvent_helper_fuzz
//   build/fuzz/components/corvent-helper/fuzz/corvent_helper_fuzz <corpus-copy> \
//       components/corvent-helper/fuzz/corpus -dict=components/corvent-helper/fuzz/json.dict
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "corvent/helper/frame.hpp"
#include "corvent/helper/session.hpp"
#include "corvent/helper/testing/memory_stream.hpp"
#include "corvent/helper/unavailable_backend.hpp"

using namespace corvent::helper;
using corvent::helper::testing::MemoryStream;

namespace {

template <class Message, class Reader>
void expect_round_trip(const Message& message, Reader read) {
    MemoryStream out;
    const auto written = write_frame(out, message);
    if (!written) {
        // Only a value grown past the limit by its written form may fail.
        if (written.error().kind != FrameError::Kind::TooLarge) std::abort();
        return;
    }
    MemoryStream back(out.written());
    const auto reread = read(back);
    if (!reread || !(*reread == message)) std::abort();
    (void)debug_form(message);
}

template <class Reader>
void read_all_frames(std::string_view bytes, std::size_t chunk, Reader read) {
    MemoryStream stream(std::string(bytes), chunk);
    for (int i = 0; i < 64; ++i) {
        const auto message = read(stream);
        if (!message) return;
        expect_round_trip(*message, read);
    }
}

void run_one_session(std::string_view bytes) {
    SharedBackend backend(std::make_unique<UnavailableBackend>());
    MemoryStream stream{std::string(bytes)};
    (void)run_session(stream, backend);
    MemoryStream answers(stream.written());
    while (true) {
        const auto answer = read_response(answers);
        if (answer) continue;
        if (!answer.error().is_clean_end()) std::abort();
        return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t chunk = 1 + size % 7;  // the pipe may deliver a frame in pieces

    read_all_frames(bytes, chunk, [](MemoryStream& s) { return read_request(s); });
    read_all_frames(bytes, chunk, [](MemoryStream& s) { return read_response(s); });

    if (auto request = parse_request(bytes)) expect_round_trip(*request, [](MemoryStream& s) { return read_request(s); });
    if (auto response = parse_response(bytes)) {
        expect_round_trip(*response, [](MemoryStream& s) { return read_response(s); });
    }

    run_one_session(bytes);
    return 0;
}
