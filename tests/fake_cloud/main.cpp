// fake-cloud: the fake cloud server as a program for end-to-end tests.
//   fake-cloud --port P --ca-out FILE [--pairing-code CODE]... [--legacy-code CODE]...
// Prints "listening on https://127.0.0.1:P" once it accepts connections and runs until it gets
// SIGTERM or SIGINT. Tests drive it through the control routes under /__fake/ (see fake_cloud.h).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "fake_cloud.h"

int main(int argc, char** argv) {
  till::fake_cloud::Options options;
  options.control = true;
  std::vector<std::pair<std::string, till::fake_cloud::PairMode>> codes;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "fake-cloud: " << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--port") {
      options.port = std::stoi(value());
    } else if (arg == "--ca-out") {
      options.ca_out = value();
    } else if (arg == "--pairing-code") {
      codes.emplace_back(value(), till::fake_cloud::PairMode::Rotating);
    } else if (arg == "--legacy-code") {
      codes.emplace_back(value(), till::fake_cloud::PairMode::Legacy);
    } else if (arg == "--access-ttl") {
      options.access_ttl_sec = std::stoll(value());
    } else {
      std::cerr << "fake-cloud: unknown argument " << arg << "\n";
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit the mask
  try {
    till::fake_cloud::FakeCloud cloud(options);
    for (const auto& [code, mode] : codes) cloud.add_pairing_code(code, mode);
    std::cout << "control on https://127.0.0.1:" << cloud.control_port() << std::endl;
    std::cout << "listening on " << cloud.base_url() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& e) {
    std::cerr << "fake-cloud: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
