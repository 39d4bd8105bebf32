// One HTTPS request to the fake cloud as a paired device sends it, for the fake's own tests.
#pragma once

#include <memory>
#include <string>

#include "fake_cloud.h"
#include "net/request.h"

namespace till::fake_cloud {

// A client that trusts the fake cloud's test CA.
inline std::shared_ptr<net::HttpClient> fake_cloud_client(const FakeCloud& cloud) {
  net::HttpClientOptions http;
  http.extra_ca_file = cloud.ca_file();
  auto built = net::HttpClient::build("1", http);
  return built.ok() ? std::move(built).value() : nullptr;
}

// Sends the request with the device's bearer (none when `device` is empty); status 0 and the
// error text when nothing answered.
inline net::NetAnswer fake_cloud_call(net::HttpClient& client, const std::string& base,
                                      const std::string& device, const std::string& method,
                                      const std::string& path, const std::string& body,
                                      net::HeaderList headers) {
  net::ServerRequest request;
  request.method = method;
  request.path = path;
  if (method != "GET") request.body = body;
  request.headers = std::move(headers);
  SecretString bearer(device);
  auto sent =
      net::build_and_send_request(client, base, request, device.empty() ? nullptr : &bearer);
  if (!sent) return net::NetAnswer{0, {}, sent.error().message, 0, 0};
  net::RawAnswer raw;
  raw.status = (*sent)->status();
  raw.headers = (*sent)->headers();
  raw.open_body = std::move(sent).value();
  return net::read_server_response(std::move(raw)).value();
}

}  // namespace till::fake_cloud
