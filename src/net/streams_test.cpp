/*
 * The tests drive the stream functions against a scripted cloud and check what a window would get:
 * the opening answer and the messages on its channel. Collector plays that channel, recording
 * messages from the reader threads for the test thread to wait on. StreamFixture owns the Streams
 * object and opens streams through it. Readers run on their own threads, so the tests wait with
 * deadlines, and where silence is expected they sleep briefly before they look at the messages
 * again.
 */
#include "net/streams.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "net/json_io.h"
#include "net/net_test_support.h"

namespace till::net {
namespace {

using namespace std::chrono_literals;
using fake_cloud::Scripted;

// D0 opens a two-byte sequence, so it stays in the buffer until B0 completes it; decoded at once
// it would turn into a replacement character.
TEST(TakeUtf8Text, KeepsOnlyAnIncompleteTail) {
  std::string buffer = "ab\xD0";  // "ab" and the first byte of "а"
  EXPECT_EQ(take_utf8_text(buffer), "ab");
  EXPECT_EQ(buffer, "\xD0");
  buffer += "\xB0z";
  EXPECT_EQ(take_utf8_text(buffer), "\xD0\xB0z");
  EXPECT_TRUE(buffer.empty());
  buffer = "\xD0";
  EXPECT_EQ(take_utf8_text(buffer), "");
  EXPECT_EQ(buffer, "\xD0");
  // The literal is split after \xFF because a hex escape swallows the hex digits that follow it,
  // and b is one.
  buffer =
      "a\xFF"
      "b\xE2\x82";  // an invalid byte: everything is decoded, the tail included
  // The truncated E2 82 gives a single U+FFFD for both bytes, so 5 bytes in give 8 out: a, three
  // bytes, b, three bytes.
  EXPECT_EQ(take_utf8_text(buffer),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_TRUE(buffer.empty());
}

TEST(DecodeBodyText, FollowsTheCharset) {
  EXPECT_EQ(decode_body_text("\xCF\xF0\xE8", std::string("text/plain; charset=windows-1251")),
            "При");
  // Quotes and letter case around the label do not matter, and CP1251 is another label for
  // windows-1251.
  EXPECT_EQ(decode_body_text("\xCF", std::string("text/plain; charset=\"CP1251\"")), "П");
  // The byte-order mark outranks the declared charset and is itself left out of the text.
  EXPECT_EQ(decode_body_text("\xEF\xBB\xBFok", std::string("text/plain; charset=windows-1251")),
            "ok");
  // FF FE marks UTF-16LE, in which 61 00 is "a". The explicit length of 4 keeps the zero byte, at
  // which a plain literal would end.
  EXPECT_EQ(decode_body_text(std::string_view("\xFF\xFE"
                                              "a\0",
                                              4),
                             std::nullopt),
            "a");
  // An unknown label falls back to UTF-8, where a lone CF is an unfinished sequence.
  EXPECT_EQ(decode_body_text("\xCF", std::string("text/plain; charset=nonsense")), "\xEF\xBF\xBD");
  // Without a valid media type the charset parameter is not honoured either, so this too is read
  // as UTF-8.
  EXPECT_EQ(decode_body_text("\xCF", std::string("no media type; charset=windows-1251")),
            "\xEF\xBF\xBD");
}

class Collector : public ChannelSender {
 public:
  // Records the message before answering, so a refused message is still seen by wait_for.
  bool send(std::string payload) override {
    std::lock_guard<std::mutex> l(mu_);
    messages_.push_back(std::move(payload));
    cv_.notify_all();
    return accept_;
  }
  // Returns a copy of what has arrived once there are n messages or the limit has passed, so
  // callers must check the size themselves. With n = 0 it is an immediate snapshot.
  std::vector<std::string> wait_for(std::size_t n, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_for(l, limit, [&] { return messages_.size() >= n; });
    return messages_;
  }
  void refuse() { accept_ = false; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
  // Atomic because refuse writes it without taking mu_, while send may read it on a reader thread.
  std::atomic<bool> accept_{true};
};

// As a member of the derived fixture, streams is destroyed, and its readers waited for, before the
// destructor of NetFixture runs.
struct StreamFixture : testing::NetFixture {
  std::unique_ptr<Streams> streams = std::make_unique<Streams>();
  void SetUp() override {
    NetFixture::SetUp();
    store_key();
  }
  Result<StreamOpenAnswer, AppError> open(const std::string& path,
                                          std::shared_ptr<Collector> channel,
                                          HeaderList headers = {{"X-Staff-Session", "s1"}}) {
    return net_stream_open(*net, *streams, path, headers, channel);
  }
  // Waits until every reader has ended (or 20 s have passed) for a busy machine.
  void wait_closed() {
    // Passing the deadline is not reported here; callers check open_count afterwards.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (streams->open_count() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
  }
};

TEST_F(StreamFixture, OrderStreamArrivesInOrderAndClosesById) {
  auto channel = std::make_shared<Collector>();
  // Pushed before the stream opens, this event gets id 1 and can only arrive by replay, which
  // Last-Event-ID 0 asks for. The three later events get ids 2 to 4.
  cloud.push_order_event("order", R"({"order":{"id":"o0"}})");
  auto opened =
      open("/core/orders/stream", channel, {{"x-staff-session", "s1"}, {"Last-Event-ID", "0"}});
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(opened->status, 200);
  EXPECT_FALSE(opened->body.has_value());
  EXPECT_EQ(opened->headers.at("content-type"), "text/event-stream");
  // rfind with position 0 tests for a prefix. The id is 1 because this is the first stream of a
  // new Streams object.
  EXPECT_EQ(stream_open_answer_to_json(*opened).rfind("{\"id\":1,\"status\":200,\"headers\":{", 0),
            0u);
  std::string text;
  for (int i = 1; i <= 3; ++i) cloud.push_order_event("order", "{\"n\":" + std::to_string(i) + "}");
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (text.find("\"n\":3") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    // The text is rebuilt from all chunks on each pass, because a chunk may end in the middle of
    // an event and only the joined text can be searched.
    text.clear();
    for (const auto& m : channel->wait_for(0)) {
      auto event = parse_json(m);
      ASSERT_TRUE(event.ok());
      ASSERT_EQ((*event)["type"], "chunk");
      text += (*event)["text"].get<std::string>();
    }
  }
  EXPECT_EQ(text.find("event: resumed"), 0u);
  auto o0 = text.find("id: 1\n");
  auto n1 = text.find("id: 2\n"), n3 = text.find("id: 4\n");
  EXPECT_TRUE(o0 != std::string::npos && n1 > o0 && n3 > n1) << text;
  std::size_t before = channel->wait_for(0).size();
  net_stream_close(*streams, opened->id);
  // A second close of the same id and a close of an id never given out must both do nothing.
  net_stream_close(*streams, opened->id);
  net_stream_close(*streams, 999);
  EXPECT_EQ(streams->open_count(), 0u);
  // Gives a reader that wrongly reports its end the time to do so before the messages are counted
  // again.
  std::this_thread::sleep_for(100ms);
  auto after = channel->wait_for(0);
  EXPECT_EQ(after.size(), before);  // no "end" after a close
  for (const auto& m : after) EXPECT_EQ(m.find("\"end\""), std::string::npos);

  // The next stream takes the next id.
  auto next = open("/core/orders/stream", std::make_shared<Collector>());
  // Ids are not reused, so a late close of the first stream cannot hit the second.
  EXPECT_EQ(next->id, opened->id + 1);
}

// Fault mended: when the web process ends, the streams its page opened have no reader, and a page
// loaded again numbers its channels from 1 again; every one is ended without a message, and one
// that was still being opened is ended as soon as it opens.
TEST_F(StreamFixture, StreamsOfAPageThatIsGoneAreAllEnded) {
  auto stalled = fake_cloud::reply(200, "data: 1\n\n");
  stalled.content_type = "text/event-stream";
  stalled.stall = true;
  // Two answers serve the streams opened below, and the third serves the page loaded again at the
  // end.
  stalled.times = 3;
  cloud.script("GET", "/core/s", stalled);
  std::vector<std::shared_ptr<Collector>> channels;
  for (int i = 0; i < 2; ++i) {
    channels.push_back(std::make_shared<Collector>());
    ASSERT_TRUE(open("/core/s", channels.back()).ok());
    // Waiting for the first chunk fixes the count at one, so a later message would show as a
    // second.
    EXPECT_EQ(channels.back()->wait_for(1).size(), 1u);
  }
  // The third is still on its way when the page goes: the cloud holds its answer until the
  // page has gone.
  Scripted slow = fake_cloud::reply(200, "data: 2\n\n");
  slow.content_type = "text/event-stream";
  slow.hold = true;
  slow.stall = true;
  cloud.script("GET", "/core/slow", slow);
  auto late = std::make_shared<Collector>();
  // Opening blocks until the cloud answers, so it needs a thread of its own while the answer is
  // held.
  std::thread opening([&] { EXPECT_TRUE(open("/core/slow", late).ok()); });
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // The request must have reached the cloud before net_stream_close_all runs; a stream whose
  // opening began later would not be covered by that call.
  while (cloud.count("GET", "/core/slow") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(cloud.count("GET", "/core/slow"), 1u);
  // The stream still being opened is not counted yet.
  EXPECT_EQ(streams->open_count(), 2u);
  net_stream_close_all(*streams);
  EXPECT_EQ(streams->open_count(), 0u);
  // The answer comes after the page has gone; the bodies of the first two end with it.
  cloud.release_stalls();
  opening.join();
  wait_closed();
  EXPECT_EQ(streams->open_count(), 0u);
  std::this_thread::sleep_for(100ms);
  for (const auto& c : channels) EXPECT_EQ(c->wait_for(0).size(), 1u);  // no "end" after
  // The late stream opens successfully but is ended before its first chunk is handed on.
  EXPECT_TRUE(late->wait_for(0).empty());
  cloud.release_stalls();

  // The page loaded again opens its own streams as usual.
  auto fresh = std::make_shared<Collector>();
  ASSERT_TRUE(open("/core/s", fresh).ok());
  EXPECT_EQ(fresh->wait_for(1).size(), 1u);
  EXPECT_EQ(streams->open_count(), 1u);
  cloud.release_stalls();
}

TEST_F(StreamFixture, AnswersWithoutAStream) {
  auto channel = std::make_shared<Collector>();
  auto missing = open("/core/none", channel);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, R"({"code":"not_found","message":"Not found"})");
  // These six bytes are "Ошибка" in windows-1251, so the body of a failed answer is decoded by its
  // charset as well.
  auto cyrillic = fake_cloud::reply(500, "\xCE\xF8\xE8\xE1\xEA\xE0");
  cyrillic.content_type = "text/plain; charset=windows-1251";
  cloud.script("GET", "/core/err", cyrillic);
  EXPECT_EQ(open("/core/err", channel)->body, "Ошибка");
  EXPECT_EQ(streams->open_count(), 0u);
  EXPECT_TRUE(channel->wait_for(0).empty());
  // A path the pipeline refuses gives an error, not an answer with a status.
  EXPECT_EQ(open("/device/token", channel).error().kind, "refused");

  cloud.revoke_devices();
  clock.advance(2'000'000);
  // Revocation arrives as a normal answer with status 401, and the reason is read from its body.
  auto revoked = open("/core/x", channel);
  ASSERT_TRUE(revoked.ok());
  EXPECT_EQ(revoked->status, 401);
  EXPECT_NE(revoked->body->find("device_unauthorized"), std::string::npos);
}

// Fault mended: a failed answer whose body cannot be read answers the failure, not a null body
// that the window would take for an open stream.
TEST_F(StreamFixture, UnreadableFailureBodyAnswersTheFailure) {
  auto dropped = fake_cloud::reply(502, "partial");
  dropped.drop = true;
  cloud.script("GET", "/core/bad", dropped);
  auto r = open("/core/bad", std::make_shared<Collector>());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, "other");
}

TEST_F(StreamFixture, ReaderEndings) {
  // A body that ends: "end" with null, an incomplete last character dropped.
  auto finished = fake_cloud::reply(200, "data: x\n\n\xD0");
  finished.content_type = "text/event-stream";
  cloud.script("GET", "/core/short", finished);
  auto channel = std::make_shared<Collector>();
  ASSERT_TRUE(open("/core/short", channel).ok());
  auto messages = channel->wait_for(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "{\"type\":\"chunk\",\"text\":\"data: x\\n\\n\"}");
  EXPECT_EQ(messages[1], "{\"type\":\"end\",\"error\":null}");
  // Having received "end" does not prove that the reader has already left the count.
  wait_closed();
  EXPECT_EQ(streams->open_count(), 0u);

  // A channel that refuses a chunk stops the reader.
  auto refusing = std::make_shared<Collector>();
  refusing->refuse();
  auto stalled = fake_cloud::reply(200, "data: 1\n\n");
  stalled.content_type = "text/event-stream";
  stalled.stall = true;
  cloud.script("GET", "/core/refused", stalled);
  ASSERT_TRUE(open("/core/refused", refusing).ok());
  // The refused chunk is recorded all the same, and one more message follows it before the reader
  // stops.
  EXPECT_EQ(refusing->wait_for(2).size(), 2u);
  wait_closed();
  EXPECT_EQ(streams->open_count(), 0u);
  cloud.release_stalls();
}

TEST_F(StreamFixture, SilenceAndOverflowEndTheStreamWithAnError) {
  NetOptions o = options();
  // The stalled body is silent for longer than this limit, which lies well within the 5 s that
  // wait_for allows.
  o.http.read_limit = 1000ms;
  make_net(o);
  // With a limit of 16 bytes the 9-byte "data: 1\n\n" passes, while the 64-byte body below
  // overflows.
  streams = std::make_unique<Streams>(StreamOptions{16});
  auto quiet = fake_cloud::reply(200, "data: 1\n\n");
  quiet.content_type = "text/event-stream";
  quiet.stall = true;
  cloud.script("GET", "/core/quiet", quiet);
  auto channel = std::make_shared<Collector>();
  ASSERT_TRUE(open("/core/quiet", channel).ok());
  auto messages = channel->wait_for(2);
  ASSERT_EQ(messages.size(), 2u);
  auto end = parse_json(messages[1]);
  EXPECT_EQ((*end)["type"], "end");
  EXPECT_NE((*end)["error"].get<std::string>().find("timed out"), std::string::npos);

  auto big = fake_cloud::reply(200, std::string(64, 'x'));
  big.content_type = "text/event-stream";
  big.stall = true;
  cloud.script("GET", "/core/big", big);
  auto overflow = std::make_shared<Collector>();
  ASSERT_TRUE(open("/core/big", overflow).ok());
  auto ended = overflow->wait_for(1);
  // The overflowing bytes are not handed on, not even in part: "end" is the only message.
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0], "{\"type\":\"end\",\"error\":\"response stream exceeded its buffer limit\"}");
  cloud.release_stalls();
}

}  // namespace
}  // namespace till::net
