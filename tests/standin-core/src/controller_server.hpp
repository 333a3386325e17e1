#pragma once
// The external controller: the core's HTTP interface on 127.0.0.1, guarded
// by the secret, with keep-alive connections.
#include "net.hpp"
#include "runtime.hpp"

namespace standin {

awaitable<void> run_controller(tcp::acceptor acceptor, Runtime& runtime);

}  // namespace standin
