// The order stream against the fake cloud over TLS and a real till.sqlite: the session rules,
// the stored position and its age, resuming, storing before passing on, positions compared as
// decimal texts, silence, failed stores and oversized messages, and the reconnect delays.
#include "sync/order_stream.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "store/meta.h"
#include "store/mirror.h"
#include "sync/sse_parser.h"
#include "sync/testing/sync_fixture.h"

namespace till::sync {
namespace {

using json::Json;

// The object has every field the mirror needs to store the order. A bare {"order":{"id":"f"}}, as
// one of the position cases sends, is passed on but not stored.
std::string order_data(const std::string& id, int revision = 1) {
  return Json{{"order",
               {{"id", id},
                {"locationId", "loc-1"},
                {"status", "open"},
                {"type", "table"},
                {"number", 7},
                {"revision", revision},
                {"total", 100}}}}
      .dump();
}

// The tests watch two records: the events the engine sent to the window, and the requests the fake
// cloud received. A third view, the database, shows what was stored between the two.
class OrderStream : public testing::SyncFixture {
 protected:
  std::vector<std::string> stream_events() { return event_payloads("orders:stream"); }
  // Compares the whole payload text and looks through every event recorded so far, so a payload
  // that has already come once satisfies it at once. A second "open" therefore has to be counted,
  // and a test that runs several rounds has to clear the events between them.
  bool saw(const std::string& payload) {
    return wait_events([&](const auto& evs) {
      return std::any_of(evs.begin(), evs.end(), [&](const auto& e) {
        return e.first == "orders:stream" && e.second == payload;
      });
    });
  }
  std::size_t stream_requests() { return cloud.count("GET", "/core/orders/stream"); }
  // The index starts at 0 and counts stream requests only, so 1 means the first reconnection.
  // Nothing comes back both when there was no such request and when it carried no such header.
  std::optional<std::string> last_event_id(std::size_t i) {
    std::size_t n = 0;
    for (const auto& r : cloud.requests()) {
      if (r.path == "/core/orders/stream" && n++ == i) return r.header("last-event-id");
    }
    return std::nullopt;
  }
  // A failed read gives false just as a missing order does, so this can also be polled while the
  // table is renamed away.
  bool mirrored(const std::string& id) {
    auto v = store::load_order_entry(*db, id);
    return v.ok() && v->has_value();
  }
  // Works through a second connection to the same database file, so the engine's own handle meets
  // a missing table without being touched. The names are joined into the text because SQL
  // parameters cannot stand for table names.
  void rename_table(const char* from, const char* to) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "till.sqlite").c_str(), &other), SQLITE_OK);
    std::string sql = std::string("ALTER TABLE ") + from + " RENAME TO " + to;
    ASSERT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
  }
};

TEST(ReconnectDelay, DoublesToTheCapAndStretchesByAtMostAQuarter) {
  SyncConfig config;  // production timings
  Millis delay = config.first_reconnect_delay;
  std::vector<std::int64_t> sleeps;
  // Repeats the doubling step by itself, with the production values: 8000 doubles to 16000, which
  // the cap cuts to 15000, and there it stays.
  for (int i = 0; i < 6; ++i) {
    sleeps.push_back(delay.count());
    delay = std::min(delay * 2, config.reconnect_delay_cap);
  }
  EXPECT_EQ(sleeps, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 15000, 15000}));
  EXPECT_EQ(stretched_delay(Millis(1000), 0).count(), 1000);
  EXPECT_EQ(stretched_delay(Millis(1000), 255).count(), 1250);
  // 0.25 * 128 / 255 is about 0.1255, so 15000 grows to 16882.35, which comes out as 16882 whole
  // milliseconds. The stretch is added after the cap, so a sleep may exceed 15000.
  EXPECT_EQ(stretched_delay(Millis(15000), 128).count(), 16882);
}

TEST(StreamPositions, CompareAsDecimalTexts) {
  // Leading zeros are not stripped: "0012" has four characters against three in "999" and is
  // greater, although as a number it would be smaller.
  EXPECT_TRUE(position_less("999", "0012"));
  EXPECT_FALSE(position_less("999", "999"));
  EXPECT_TRUE(position_less("12", "13"));
  // The limit goes by length and not by value: the 19 digits below would still fit a signed 64-bit
  // integer, yet they are refused.
  EXPECT_TRUE(is_storable_position("123456789012345678"));
  EXPECT_FALSE(is_storable_position("1234567890123456789"));
  EXPECT_FALSE(is_storable_position("12a"));
  EXPECT_FALSE(is_storable_position(""));
}

TEST_F(OrderStream, SessionTokensStartReplaceAndStopTheStream) {
  make_engine(testing::fast_config(), false);
  set_sync_session(engine, "staff-1");  // not started: ignored
  EXPECT_FALSE(read_sync_status(*engine).stream_open);
  engine.reset();
  make_engine();
  set_sync_session(engine, "staff-1");
  ASSERT_TRUE(saw(R"({"type":"open"})"));
  // The flag is polled because the "open" event alone does not prove that the status already shows
  // it.
  EXPECT_TRUE(eventually([&] { return read_sync_status(*engine).stream_open; }));
  // The count is taken once the stream is open, so a later difference can only come from work done
  // after this point.
  auto states = event_payloads("sync:state").size();
  set_sync_session(engine, "staff-1");  // same token: nothing
  EXPECT_EQ(event_payloads("sync:state").size(), states);
  EXPECT_EQ(stream_requests(), 1u);
  set_sync_session(engine, "");  // as null: stops
  // Checked without waiting: the flag must be down by the time set_sync_session returns, even if
  // the stopped task is still winding up.
  EXPECT_FALSE(read_sync_status(*engine).stream_open);
  // An event that must not come can only be tested by giving it time to come. The stopped task's
  // answer is cancelled, which would look like a closed stream if the task still reported it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto after_stop = stream_events();
  EXPECT_EQ(std::count(after_stop.begin(), after_stop.end(),
                       std::string(R"({"type":"down","error":"поток закрыт"})")),
            0);  // the stopped task sends no "down"
  set_sync_session(engine, "staff-2");
  // One request belongs to staff-1 and one to staff-2. A third would mean that the stopped task
  // had reconnected.
  EXPECT_TRUE(eventually([&] { return stream_requests() == 2u; }));
  EXPECT_EQ(cloud.requests().back().header("x-staff-session"), "staff-2");
}

TEST_F(OrderStream, A401EndsTheStreamUntilATokenIsGivenAgain) {
  make_engine();
  // The scripted 401 serves one request, so the stream started at the end of the test gets the
  // cloud's ordinary answer.
  cloud.script("GET", "/core/orders/stream", fake_cloud::reply(401, R"({"code":"staff"})"));
  set_sync_session(engine, "staff-1");
  ASSERT_TRUE(saw(R"({"type":"unauthorized"})"));
  // Leaves time for a reconnection or a "down" event to show itself before both are ruled out.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(stream_requests(), 1u);  // no reconnection
  for (const auto& e : stream_events()) EXPECT_EQ(e.find("down"), std::string::npos) << e;
  set_sync_session(engine, "staff-1");  // the same token starts a new stream
  ASSERT_TRUE(saw(R"({"type":"open"})"));
}

TEST_F(OrderStream, OrdersAreStoredBeforeTheyArePassedOn) {
  make_engine();
  // Three states: -1 means no order was passed on at all, 0 that it was passed on before it was
  // stored, 1 that it was already in the mirror.
  std::atomic<int> stored_when_passed{-1};
  // The mirror is read inside the event callback, at the moment of passing on. A read after the
  // wait below could not tell which of the two came first.
  on_event = [&](const std::string& name, const std::string& payload) {
    if (name == "orders:stream" && payload.find(R"("event":"order")") != std::string::npos) {
      stored_when_passed = mirrored("o-1") ? 1 : 0;
    }
  };
  set_sync_session(engine, "staff-1");
  ASSERT_TRUE(saw(R"({"type":"open"})"));
  cloud.push_order_event("order", order_data("o-1"));
  cloud.push_order_event("table", R"({"x":1})");
  // The table message was pushed after the order, so once it is seen the order has been dealt
  // with, and the checks below need no polling.
  ASSERT_TRUE(saw(R"({"type":"event","event":"table","data":"{\"x\":1}","id":"2"})"));
  EXPECT_EQ(stored_when_passed.load(), 1);
  auto cursor = store::read_orders_stream_cursor(*db);
  ASSERT_TRUE(cursor.ok() && cursor->has_value());
  // The position stays at 1 although message 2 was passed on: only a stored order moves it.
  EXPECT_EQ((*cursor)->cursor, "1");
  EXPECT_EQ(read_sync_status(*engine).connection.online, true);  // pieces count as contact
}

TEST_F(OrderStream, PositionsDecideWhatIsStoredAndBadOrdersPassUnstored) {
  make_engine();
  set_sync_session(engine, "staff-1");
  ASSERT_TRUE(saw(R"({"type":"open"})"));
  struct Case {
    std::string id;
    std::string data;
    bool stored;
  } cases[] = {
      {"999", order_data("a"), true},
      {"0012", order_data("b"), true},  // longer: greater
      {"999", order_data("c"), false},  // older position
      {"1234567890123456789", order_data("d"), false},
      {"12a", order_data("e"), false},
      {"5000", "not json", false},
      {"5001", R"({"other":1})", false},
      {"5002", R"({"order":{"id":"f"}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.data);
    // A raw piece lets the case choose its own id, including ids that push_order_event would not
    // give.
    cloud.push_raw_stream_piece("id: " + c.id + "\nevent: order\ndata: " + c.data + "\n\n");
    OrdersStreamEvent passed;
    passed.type = "event";
    passed.event = "order";
    passed.data = c.data;
    passed.id = c.id;
    // Waiting for the event orders the check: storing comes before passing on, so the mirror is
    // final for this case once the event is seen.
    ASSERT_TRUE(saw(orders_stream_event_to_json(passed)));
    // Bodies without an order id, such as "not json", have nothing to look up. For them only the
    // passing on and the final position are checked.
    auto order = json::parse(c.data);
    if (order && order->is_object() && order->contains("order") &&
        (*order)["order"].contains("id")) {
      EXPECT_EQ(mirrored((*order)["order"]["id"]), c.stored);
    }
  }
  auto cursor = store::read_orders_stream_cursor(*db);
  ASSERT_TRUE(cursor.ok() && cursor->has_value());
  // Positions 5000 to 5002 are greater than "0012" but brought no storable order, so they must not
  // move the position.
  EXPECT_EQ((*cursor)->cursor, "0012");
}

TEST_F(OrderStream, AStoredPositionIsSentOnlyWhileItIsYoung) {
  struct Case {
    std::int64_t age_ms;
    std::optional<std::string> sent;
  } cases[] = {{5 * 60'000, "41"}, {11 * 60'000, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age_ms);
    // Clears the earlier round's requests, so that index 0 below is this round's first opening.
    cloud.clear_log();
    Json cursor = {{"at", now_millis() - c.age_ms}, {"cursor", "41"}};
    ASSERT_TRUE(store::write_meta_value(*db, {{"orders_stream_cursor", cursor.dump()}}).ok());
    // Without this, the "open" of the earlier round would satisfy the wait below before the new
    // stream had sent its request.
    events.clear();
    make_engine();
    set_sync_session(engine, "staff-1");
    ASSERT_TRUE(saw(R"({"type":"open"})"));  // a task's first opening opens at once
    EXPECT_EQ(last_event_id(0), c.sent);
    // Ends this round's engine, so that its stream cannot add requests or events to the next
    // round.
    engine.reset();
  }
}

// Closing a pump while the server keeps sending: the reader may be in the middle of taking a piece
// when the pump is closed, and the close must still end it rather than wait for a consumer that is
// gone (the stream task hung on such a close).
TEST_F(OrderStream, APumpClosedWhilePiecesKeepComingEndsAtOnce) {
  // No engine here: the test sends the stream request itself and hands the open body to a pump, so
  // only the pump's closing is tried.
  net = make_net();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    net::ServerRequest request;
    request.method = "GET";
    request.path = "/core/orders/stream";
    request.cls = net::RequestClass::Stream;
    request.headers = {{"accept", "text/event-stream"}, {"x-staff-session", "staff-1"}};
    auto raw = net::send_device_request(*net, request);
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(raw->open_body);
    auto pump = std::make_unique<ChunkPump>(std::move(raw->open_body));
    // Many pieces wait at once, so the reader has more to take when the pump goes away. Only one
    // of them is ever collected.
    for (int i = 0; i < 50; ++i) cloud.push_raw_stream_piece(": piece\n\n");
    auto first = pump->wait(Millis(5000), {});
    ASSERT_EQ(first.kind, ChunkPump::Kind::Piece);
    // The pause grows from 0 to 975 microseconds over the rounds, so the close falls at different
    // points of the reader's work.
    std::this_thread::sleep_for(std::chrono::microseconds(round * 25));
    pump.reset();  // returns: the reader ends whatever it was doing
    cloud.close_streams();
  }
}

TEST_F(OrderStream, AReconnectionWaitsForTheResumeAnswerOrItsDeadline) {
  make_engine();
  set_sync_session(engine, "staff-1");
  ASSERT_TRUE(saw(R"({"type":"open"})"));
  cloud.push_order_event("order", order_data("o-1"));
  ASSERT_TRUE(eventually([&] { return mirrored("o-1"); }));
  cloud.close_streams();
  ASSERT_TRUE(saw(R"({"type":"resumed"})"));
  // Index 1 is the first reconnection, and it names the position of the stored order.
  EXPECT_EQ(last_event_id(1), "1");
  auto evs = stream_events();
  // Still one: a resumed stream is announced as "resumed" and not as "open" again.
  EXPECT_EQ(std::count(evs.begin(), evs.end(), std::string(R"({"type":"open"})")), 1);
  // Without an answer from the server the stream opens when the resume deadline passes.
  cloud.set_stream_resume_answers(false);
  cloud.close_streams();
  ASSERT_TRUE(eventually([&] {
    auto e = stream_events();
    return std::count(e.begin(), e.end(), std::string(R"({"type":"open"})")) == 2;
  }));
  // The deadline's wake-up opens the stream; it is never taken for the server's silence.
  for (const auto& e : stream_events()) {
    EXPECT_EQ(e.find("нет данных"), std::string::npos) << e;
  }
}

TEST_F(OrderStream, SilenceAndServerRefusalsEndTheConnectionAndItReconnects) {
  SyncConfig config = testing::fast_config();
  // One second, which is also the "1 с" in the text expected below.
  config.data_wait = Millis(1000);
  make_engine(config);
  cloud.script("GET", "/core/orders/stream", fake_cloud::reply(503, ""));
  set_sync_session(engine, "staff-1");
  ASSERT_TRUE(saw(R"({"type":"down","error":"HTTP 503"})"));
  // The refusal reaches the connection picture through the pipeline's outcome, not as a lost
  // connection of the stream.
  auto published = [&](const std::string& text) {
    auto states = event_payloads("sync:state");
    return std::any_of(states.begin(), states.end(), [&](const std::string& s) {
      return s.find("\"lastError\":\"" + text + "\"") != std::string::npos;
    });
  };
  EXPECT_TRUE(published("Сервер недоступен (503)"));
  EXPECT_FALSE(published("Нет связи с сервером (HTTP 503)"));
  ASSERT_TRUE(saw(R"({"type":"open"})"));
  ASSERT_TRUE(saw(R"({"type":"down","error":"нет данных от сервера 1 с"})"));
  // The refused request, the one that fell silent, and the reconnection after it.
  EXPECT_TRUE(eventually([&] { return stream_requests() >= 3u; }));
  // An open stream that ended counts as a lost connection (once tolerated while online).
  EXPECT_TRUE(
      eventually([&] { return published("Нет связи с сервером (нет данных от сервера 1 с)"); }));
}

TEST_F(OrderStream, AServerThatKeepsAnIdleStreamAliveStaysReachable) {
  SyncConfig config = testing::fast_config();
  config.data_wait = Millis(2000);
  make_engine(config);
  cloud.set_stream_keepalive(Millis(100));
  set_sync_session(engine, "staff-1");
  ASSERT_TRUE(saw(R"({"type":"open"})"));
  // No order for more than two data waits, only the server's comments: the connection stays
  // and nothing is reported lost.
  std::this_thread::sleep_for(Millis(5000));
  EXPECT_EQ(stream_requests(), 1u);
  for (const auto& e : stream_events()) EXPECT_EQ(e.find(R"("type":"down")"), std::string::npos) << e;
  for (const auto& s : event_payloads("sync:state")) {
    EXPECT_EQ(s.find("нет данных от сервера"), std::string::npos) << s;
  }
}

TEST_F(OrderStream, AFailedStoreKeepsThePositionsAndTheOrderComesAgain) {
  make_engine();
  set_sync_session(engine, "staff-1");
  ASSERT_TRUE(saw(R"({"type":"open"})"));
  cloud.push_order_event("order", order_data("o-1"));
  ASSERT_TRUE(eventually([&] { return mirrored("o-1"); }));
  rename_table("orders_mirror", "orders_mirror_away");
  cloud.push_order_event("order", order_data("o-2"));
  ASSERT_TRUE(wait_events([](const auto& evs) {
    return std::any_of(evs.begin(), evs.end(), [](const auto& e) {
      // Only the beginning is compared, because the rest of the text comes from the database.
      return e.second.rfind(R"({"type":"down","error":"Ошибка местной базы: )", 0) == 0;
    });
  }));
  // An order that could not be stored must not be passed on either, or the window would show what
  // the mirror lacks.
  for (const auto& e : stream_events()) EXPECT_EQ(e.find(R"("id":"2")"), std::string::npos) << e;
  rename_table("orders_mirror_away", "orders_mirror");
  ASSERT_TRUE(eventually([&] { return mirrored("o-2"); }));
  EXPECT_EQ(last_event_id(1), "1");  // resumed from the last stored position
  // rfind with position 0 gives 0 only when the text begins with the phrase, so this says the
  // failed store was not reported as a lost connection.
  EXPECT_NE(read_sync_status(*engine).connection.last_error.value_or("").rfind("Нет связи", 0), 0u);
}

TEST_F(OrderStream, AMessageLongerThanTheCapEndsTheConnection) {
  make_engine();
  set_sync_session(engine, "staff-1");
  ASSERT_TRUE(saw(R"({"type":"open"})"));
  // The piece has no line end, so the message never completes. The cap has to apply while it is
  // still being gathered.
  cloud.push_raw_stream_piece("data: " + std::string(kMaxSseMessageBytes, 'x'));
  ASSERT_TRUE(saw(R"({"type":"down","error":"сообщение потока длиннее 1 МиБ"})"));
  EXPECT_TRUE(eventually([&] { return stream_requests() == 2u; }));
}

TEST_F(OrderStream, PiecesSplitAnywhereStillMakeMessages) {
  make_engine();
  set_sync_session(engine, "staff-1");
  ASSERT_TRUE(saw(R"({"type":"open"})"));
  // The first cut falls between the \r and \n of one line end, which must not count as two. The
  // second falls inside the two bytes of "П" (D0 9F), so text may only be judged once joined. The
  // last piece is just the blank line that completes the message.
  for (const char* piece :
       {": keep-alive\r\n\r", "\nid: 7\r\nevent: note\r\ndata: \xD0", "\x9F\r\n", "\r\n"}) {
    cloud.push_raw_stream_piece(piece);
  }
  ASSERT_TRUE(saw(R"({"type":"event","event":"note","data":"П","id":"7"})"));
}

}  // namespace
}  // namespace till::sync
