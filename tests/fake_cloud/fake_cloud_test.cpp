// The control routes the program fake-cloud serves to tests in another process.
#include "fake_cloud.h"

#include <gtest/gtest.h>

#include "net/json_io.h"
#include "net/request.h"

namespace till::fake_cloud {
namespace {

TEST(FakeCloudControl, ScriptsPairingAndLogOverHttps) {
  Options options;
  options.control = true;
  FakeCloud cloud(options);
  net::HttpClientOptions http;
  http.extra_ca_file = cloud.ca_file();
  auto client = net::HttpClient::build("1", http);
  ASSERT_TRUE(client.ok());
  auto post = [&](const std::string& path, const std::string& body) {
    net::ServerRequest request;
    request.method = "POST";
    request.path = path;
    request.body = body;
    auto sent = net::build_and_send_request(**client, cloud.base_url(), request, nullptr);
    EXPECT_TRUE(sent.ok());
    net::RawAnswer raw;
    raw.status = (*sent)->status();
    raw.open_body = std::move(sent).value();
    return net::read_server_response(std::move(raw)).value();
  };
  EXPECT_EQ(post("/__fake/pairing-code", R"({"code":"C1","mode":"legacy"})").status, 200);
  EXPECT_EQ(post("/__fake/script", R"({"method":"POST","path":"/core/x","status":418,"body":"t"})")
                .status,
            200);
  auto paired = post("/device/pair", R"({"appVersion":"1","code":"C1","rotating":true})");
  EXPECT_NE(paired.body.find("\"token\""), std::string::npos);
  EXPECT_EQ(post("/core/x", "{}").status, 418);
  auto id = net::parse_json(post("/__fake/order-event", R"({"type":"order","data":{"a":1}})").body);
  EXPECT_EQ((*id)["id"], "1");

  net::ServerRequest get_log;
  get_log.path = "/__fake/log";
  auto sent = net::build_and_send_request(**client, cloud.base_url(), get_log, nullptr);
  auto log = net::parse_json((*sent)->read_all().value());
  ASSERT_TRUE(log.ok());
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0]["path"], "/device/pair");
  EXPECT_EQ((*log)[1]["target"], "/core/x");
}

}  // namespace
}  // namespace till::fake_cloud
