// till-demo-pair: pairs the till of the current XDG folders and session keyring with a server by
// a pairing code, exactly as the pairing screen does (the device key goes to the keyring through
// the till's own pairing call), then saves the given settings with that server's address.
//   till-demo-pair SERVER CODE SETTINGS_FILE
// The server's certificate is trusted through TILL_EXTRA_CA_FILE, as the till itself does.
// Exits 0 once paired and saved; otherwise names what failed on stderr and exits non-zero.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "net/device.h"
#include "net/key_record.h"
#include "net/net_state.h"
#include "platform/credentials/credential_store.h"
#include "platform/credentials/key_store.h"
#include "settings/app_config.h"
#include "settings/config_file.h"
#include "settings/folders.h"

using namespace till;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: till-demo-pair SERVER CODE SETTINGS_FILE\n";
    return 2;
  }
  const std::string server = argv[1];
  const std::string code = argv[2];
  std::ifstream in(argv[3], std::ios::binary);
  if (!in) {
    std::cerr << "till-demo-pair: cannot read " << argv[3] << "\n";
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto config = app_config_from_text(text.str());
  if (!config) {
    std::cerr << "till-demo-pair: the settings are not valid: " << config.error() << "\n";
    return 2;
  }
  auto address = net::normalize_server_url(server);
  if (!address) {
    std::cerr << "till-demo-pair: " << address.error() << "\n";
    return 2;
  }

  auto key_store = std::make_shared<credentials::DeviceKeyStore>(
      std::make_shared<credentials::CredentialStore>(credentials::make_secret_service_backend()));
  auto net = net::new_net_state(
      key_store, [a = *address] { return std::optional<std::string>(a); }, "demo",
      [](const std::string&) {});
  if (!net) {
    std::cerr << "till-demo-pair: " << net.error() << "\n";
    return 1;
  }
  auto answer = net::device_pair(**net, net::WindowHooks{}, *address, code);
  if (!answer) {
    std::cerr << "till-demo-pair: pairing failed: " << answer.error().message << "\n";
    return 1;
  }
  if (answer->status < 200 || answer->status > 299) {
    std::cerr << "till-demo-pair: the server refused the pairing (" << answer->status
              << "): " << answer->body << "\n";
    return 1;
  }

  auto folder = ensure_data_folder();
  if (!folder) {
    std::cerr << "till-demo-pair: " << folder.error() << "\n";
    return 1;
  }
  config->server_url = *address;
  if (auto saved = save_config(*folder, *config); !saved) {
    std::cerr << "till-demo-pair: " << saved.error() << "\n";
    return 1;
  }
  return 0;
}
