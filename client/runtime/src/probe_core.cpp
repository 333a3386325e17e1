// The delay-test probe core: started on demand from the committed profile's
// proxies, shared while its profile is unchanged and its process lives,
// stopped by its idle task, by a changed profile or by connect.
#include "corvent/client_runtime/probe_core.hpp"

#include <array>
#include <bit>
#include <exception>
#include <utility>

#include "corvent/base/utf.hpp"
#include "corvent/base/uuid.hpp"
#include "corvent/client_runtime/delay_tests.hpp"
#include "corvent/client_runtime/port_scan.hpp"
#include "corvent/mihomo/probe_profile.hpp"
#include "runtime_state_shared.hpp"

namespace corvent::client_runtime {
namespace {

// SipHash-1-3 with both keys 0: one compression round per word, three
// finalisation rounds.
class SipHash13 {
public:
    // Packs bytes into tail_ lowest first and compresses at each eighth. length_ runs on between
    // calls, so a text split over several writes hashes like one piece: after 11 bytes the next
    // one is shifted by 24 bits.
    void write(std::string_view bytes) {
        for (const char byte : bytes) {
            tail_ |= std::uint64_t(static_cast<unsigned char>(byte)) << (8 * (length_ % 8));
            if (++length_ % 8 == 0) {
                compress(tail_);
                tail_ = 0;
            }
        }
    }

    // At most seven bytes are pending, so the top byte of the last word is free for the low byte
    // of the length. It changes the state, so it may be called only once for each hash.
    std::uint64_t finish() {
        compress(tail_ | (std::uint64_t(length_ & 0xff) << 56));
        v_[2] ^= 0xff;
        for (int i = 0; i < 3; ++i) round();
        return v_[0] ^ v_[1] ^ v_[2] ^ v_[3];
    }

private:
    void compress(std::uint64_t word) {
        v_[3] ^= word;
        round();
        v_[0] ^= word;
    }

    // The order of these steps is part of the hash: each uses values the one before has just
    // changed.
    void round() {
        auto& [v0, v1, v2, v3] = v_;
        v0 += v1, v1 = std::rotl(v1, 13), v1 ^= v0, v0 = std::rotl(v0, 32);
        v2 += v3, v3 = std::rotl(v3, 16), v3 ^= v2;
        v0 += v3, v3 = std::rotl(v3, 21), v3 ^= v0;
        v2 += v1, v1 = std::rotl(v1, 17), v1 ^= v2, v2 = std::rotl(v2, 32);
    }

    std::array<std::uint64_t, 4> v_{0x736f6d6570736575ULL, 0x646f72616e646f6dULL, 0x6c7967656e657261ULL,
                                    0x7465646279746573ULL};
    std::uint64_t tail_ = 0;
    // Bytes written in all; the remainder by 8 is the position of the next byte in tail_.
    std::uint64_t length_ = 0;
};

// Ends a probe core taken out of its slot; the outcome is of no interest.
void stop_quietly(std::optional<ProbeCore> core) {
    // Taken by value, so the core is destroyed on return even when it has no process.
    if (core && core->process) (void)core->process->stop();
}

// A probe core for the text on two fresh loopback ports, ready to answer.
std::expected<ProbeCore, std::string> start_probe_core(const RuntimeAppState& state, const std::string& text) {
    // Checked first, before ports are taken or a process is built.
    if (!utf::is_valid_utf8(text)) return std::unexpected(std::string(kProfileNotText));
    const auto ports = reserve_isolated_ports();
    if (!ports) return std::unexpected(ports.error());
    // New for each core and shared by the profile, the client and the process, which must agree on
    // it.
    const std::string secret = uuid::new_v4();
    auto profile = mihomo::build_probe_profile(text, ports->mixed, ports->controller, secret);
    if (!profile) return std::unexpected(profile.error().display());
    auto client =
        mihomo::ControllerClient::create(ports->controller, secret, mihomo::ControllerClient::kRequestTimeout);
    if (!client) return std::unexpected(client.error().display());
    try {
        auto process = std::make_unique<mihomo::CoreProcess>(
            mihomo::CoreLaunchSpec(state.core_dir() / "mihomo.exe", state.probe_dir()), secret,
            std::chrono::duration_cast<std::chrono::milliseconds>(kProbeReadiness), ports->mixed, ports->controller,
            state.launcher());
        if (auto launched = process->launch(*profile); !launched) return std::unexpected(launched.error().display());
        // The fingerprint and last use are placeholders here; ensure fills both in before the core
        // enters the slot.
        return ProbeCore{std::move(process), mihomo::Controller(std::move(*client)), 0, {}};
    } catch (const std::exception&) {
        // Callers work with std::expected, so an exception while building or launching the process
        // becomes an error text here.
        return std::unexpected(std::string(kDelayCoreStartInterrupted));
    }
}

// The core's last use, or none when the slot is empty.
std::optional<runtime::MonotonicClock::time_point> last_use(const RuntimeAppState& state) {
    auto& slot = state.probe_core();
    std::lock_guard lock(slot.mutex);
    if (!slot.core) return std::nullopt;
    return slot.core->last_used;
}

}  // namespace

// Hashes the length as eight bytes, lowest first, and then the text. A length of 300 gives 0x2c,
// 0x01 and six zeros. ensure compares the result to tell whether the profile has changed.
std::uint64_t profile_fingerprint(std::string_view text) {
    const auto length = static_cast<std::uint64_t>(text.size());
    std::array<char, 8> prefix{};
    for (std::size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    SipHash13 hash;
    hash.write(std::string_view(prefix.data(), prefix.size()));
    hash.write(text);
    return hash.finish();
}

// Returns a copy of the running core's controller, starting a core if needed. The mutex is held
// through the start, so callers arriving together share one core instead of starting several.
std::expected<mihomo::Controller, std::string> ProbeCore::ensure(const RuntimeAppState& state,
                                                                 const std::string& profile_text) {
    const std::uint64_t fingerprint = profile_fingerprint(profile_text);
    auto& slot = state.probe_core();
    std::lock_guard lock(slot.mutex);
    // A matching text is not enough: the process may have ended by itself, and then a new one is
    // started.
    if (slot.core && slot.core->fingerprint == fingerprint && slot.core->process->is_running()) {
        slot.core->last_used = state.clock().now();
        return slot.core->controller;
    }
    // The old core goes before the new one starts. If that start fails, the slot stays empty and
    // the next call tries again.
    stop_quietly(std::exchange(slot.core, std::nullopt));
    auto started = start_probe_core(state, profile_text);
    if (!started) return std::unexpected(std::move(started.error()));
    started->fingerprint = fingerprint;
    // Taken after the start, so the time spent starting does not count as idle.
    started->last_used = state.clock().now();
    slot.core = std::move(*started);
    return slot.core->controller;
}

// Renews the last use and replaces the idle watch. The new watch is spawned first, then swapped
// in, and the one it replaces is told to stop, so repeated uses do not pile up waiting tasks.
void ProbeCore::touch(const RuntimeAppState& state) {
    auto& slot = state.probe_core();
    {
        std::lock_guard lock(slot.mutex);
        if (slot.core) slot.core->last_used = state.clock().now();
    }
    auto abort = std::make_shared<std::stop_source>();
    state.spawn_task([weak = WeakRuntimeAppState(state), abort](std::stop_token owner_stop) {
        // The state's owner going ends the wait as well as a newer use does.
        std::stop_callback forward(owner_stop, [abort] { abort->request_stop(); });
        stop_idle_probe_core(weak, abort->get_token());
    });
    std::shared_ptr<std::stop_source> previous;
    {
        std::lock_guard lock(slot.idle_mutex);
        previous = std::exchange(slot.idle_task, abort);
    }
    // Asked after the mutex is released, because request_stop runs the registered callbacks on
    // this thread.
    if (previous) previous->request_stop();
}

// Ends the idle watch first, then empties the slot. The process is stopped after the slot's mutex
// is released, so other users of the slot do not wait for it. An empty slot is fine.
void ProbeCore::stop(const RuntimeAppState& state) {
    auto& slot = state.probe_core();
    std::shared_ptr<std::stop_source> idle;
    {
        std::lock_guard lock(slot.idle_mutex);
        idle = std::exchange(slot.idle_task, nullptr);
    }
    if (idle) idle->request_stop();
    std::optional<ProbeCore> core;
    {
        std::lock_guard lock(slot.mutex);
        core = std::exchange(slot.core, std::nullopt);
    }
    stop_quietly(std::move(core));
}

void stop_idle_probe_core(const WeakRuntimeAppState& weak, std::stop_token stop) {
    std::shared_ptr<runtime::MonotonicClock> clock;
    std::optional<runtime::MonotonicClock::time_point> used;
    // The strong reference ends with this block, so the long wait below does not keep the state
    // alive; the clock is shared separately because the wait needs it.
    if (auto state = weak.lock()) {
        clock = state->shared()->clock;
        used = last_use(*state);
    }
    if (!clock || !used) return;
    // False when the stop was requested, as by a newer touch; the core is then left alone.
    if (!clock->wait_until(*used + kProbeIdleCheck, stop)) return;

    const auto state = weak.lock();
    if (!state) return;
    auto& slot = state->probe_core();
    std::lock_guard lock(slot.mutex);
    if (!slot.core) return;
    // Measured afresh, since ensure may have moved last_used during the wait without ending this
    // watch.
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(clock->now() - slot.core->last_used);
    if (idle < kProbeIdleLimit) return;
    // Stopped with the mutex still held, so ensure cannot start a successor until this process has
    // been dealt with.
    stop_quietly(std::exchange(slot.core, std::nullopt));
}

}  // namespace corvent::client_runtime
