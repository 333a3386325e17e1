#pragma once
// The mixed port: SOCKS5 (no authentication, CONNECT) and HTTP (CONNECT and
// absolute-form requests) on one listener, routed down to a leaf.
#include "net.hpp"
#include "runtime.hpp"

namespace standin {

awaitable<void> run_mixed_listener(tcp::acceptor acceptor, Runtime& runtime);

}  // namespace standin
