// The data folder on a small disk that fills up at random points of a busy run: operations
// (orders and payments, with their kitchen entries) enqueued while the push loop sends them to
// the fake cloud, table drafts, printed tickets, photos, settings and log lines. The disk is a
// tmpfs mounted in a private mount namespace (root, or a user namespace that allows it); where
// the machine refuses, the test says it was skipped.
//
// While the disk is full every write that cannot be stored fails with the system's own text and
// leaves no trace (no outbox row, no note in the order's view, the previous draft and settings
// kept, no ticket marked printed without its journal row); the log and the photo cache drop what
// they cannot write and never stop the run. Once the space returns everything goes on without a
// restart: at the end every operation that was accepted has reached the server exactly once,
// none that was refused has, and the file passes integrity_check with every accepted row intact.
//
// TILL_DISK_ACTIONS (default 300), TILL_DISK_FILLS (default 4), TILL_DISK_SEED (default
// 20261215) and TILL_DISK_SIZE (the tmpfs size, default 16m) set the run; scripts/soak disk runs a
// long campaign.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "applog/applog.h"
#include "fake_cloud.h"
#include "localdb/texts.h"
#include "net/key_record.h"
#include "net/net_state.h"
#include "photos/store.h"
#include "photos/texts.h"
#include "platform/credentials/key_store.h"
#include "platform/credentials/memory_backend.h"
#include "print_queue/print_queue.h"
#include "settings/config_file.h"
#include "settings/texts.h"
#include "spool/texts.h"
#include "store/drafts.h"
#include "store/enqueue.h"
#include "store/mirror.h"
#include "store/outbox.h"
#include "store/testing/store_fixture.h"
#include "sync/sync_engine.h"

namespace till::store {
namespace {

namespace fs = std::filesystem;
using json::Json;

unsigned long env_count(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  return (end != text && *end == '\0' && v > 0) ? v : fallback;
}

// A tmpfs of `size` in a mount namespace of this process's own. Made before any thread starts,
// so every thread of the test sees it; gone with the process.
struct SmallDisk {
  fs::path root;
  std::string refused;  // why the disk could not be made; empty when it was

  static SmallDisk& get() {
    // A long campaign stores more than a few MiB of its own: it asks for a larger disk.
    static SmallDisk disk =
        make(std::getenv("TILL_DISK_SIZE") ? std::getenv("TILL_DISK_SIZE") : "16m");
    return disk;
  }

  static SmallDisk make(const char* size) {
    SmallDisk d;
    auto why = [&d](const char* step) {
      d.refused = std::string(step) + ": " + std::strerror(errno);
      return d;
    };
    if (::unshare(CLONE_NEWNS) != 0) {
      // Not root: a user namespace of our own (ourselves mapped to ourselves) may still allow
      // the mount.
      uid_t uid = ::getuid();
      gid_t gid = ::getgid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return why("unshare");
      auto put = [](const char* file, const std::string& text) {
        int fd = ::open(file, O_WRONLY | O_CLOEXEC);
        bool ok =
            fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        return ok;
      };
      if (!put("/proc/self/setgroups", "deny") ||
          !put("/proc/self/uid_map", fmt::format("{} {} 1", uid, uid)) ||
          !put("/proc/self/gid_map", fmt::format("{} {} 1", gid, gid))) {
        return why("mapping the user namespace");
      }
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return why("making the mounts private");
    }
    std::string tmpl = (fs::temp_directory_path() / "till-disk-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return why("mkdtemp");
    std::string options = std::string("size=") + size + ",mode=0700";
    if (::mount("tmpfs", tmpl.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      ::rmdir(tmpl.c_str());
      return why("mounting a tmpfs");
    }
    d.root = tmpl;
    return d;
  }
};

// Takes every free byte of the disk with one file, and gives it back.
class Filler {
 public:
  explicit Filler(fs::path path) : path_(std::move(path)) {}
  void fill() {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;  // not even a new inode fits: full already
    std::string chunk(1 << 20, 'f');
    for (std::size_t size = chunk.size(); size >= 1; size /= 4) {
      while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
      }
    }
    ::close(fd);
    full_ = true;
  }
  void release() {
    ::unlink(path_.c_str());
    full_ = false;
  }
  bool full() const { return full_; }

 private:
  fs::path path_;
  bool full_ = false;
};

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char* const kOrders[] = {"A", "B", "C"};

bool view_has_note(localdb::SharedDb& db, const std::string& order, const std::string& note) {
  auto view = load_order_view(db, order);
  if (!view || !view->has_value()) return false;
  auto notes = (**view).find("notes");
  if (notes == (**view).end() || !notes->is_array()) return false;
  for (const auto& n : *notes) {
    if (n == note) return true;
  }
  return false;
}

struct Tally {
  int attempted = 0;
  int refused = 0;
};

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    SmallDisk& disk = SmallDisk::get();
    if (!disk.refused.empty()) {
      std::printf("full disk: skipped, no small disk on this machine (%s)\n", disk.refused.c_str());
      GTEST_SKIP() << "no small disk on this machine: " << disk.refused;
    }
    data = disk.root / "data";
    fs::remove_all(data);
    fs::create_directories(data);
    init_applog(disk.root);  // the process-wide log writes to the small disk too
    filler = std::make_unique<Filler>(disk.root / "runaway.log");
  }

  void TearDown() override {
    if (filler) filler->release();
  }

  // The mount goes with the namespace; its empty mount point in the shared /tmp is removed here.
  static void TearDownTestSuite() {
    SmallDisk& disk = SmallDisk::get();
    if (!disk.refused.empty()) return;
    ::umount2(disk.root.c_str(), MNT_DETACH);
    ::rmdir(disk.root.c_str());
  }

  // A store text: the database layer's and the print queue's own failure texts.
  static bool is_store_text(const std::string& text) {
    return text.rfind(localdb::kDbErrorPrefix, 0) == 0 || text == localdb::kDbUnavailable ||
           text.rfind(print_texts::kQueueErrorPrefix, 0) == 0;
  }

  fs::path data;
  std::unique_ptr<Filler> filler;
};

TEST_F(FullDisk, WritesThatCannotBeStoredFailVisiblyAndEverythingGoesOnWhenSpaceReturns) {
  const unsigned long actions = env_count("TILL_DISK_ACTIONS", 300);
  const unsigned long fills = env_count("TILL_DISK_FILLS", 4);
  const unsigned long seed = env_count("TILL_DISK_SEED", 20261215);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));

  // The till: its store on the small disk, paired with the fake cloud, its push loop running.
  fake_cloud::FakeCloud cloud;
  auto backend = std::make_shared<credentials::MemoryCredentialBackend>();
  auto keys = std::make_shared<credentials::DeviceKeyStore>(
      std::make_shared<credentials::CredentialStore>(backend));
  auto record = net::serialize_device_key_record(
      {net::KeyKind::Rotating, SecretString(cloud.add_device()), cloud.base_url()});
  backend->put(credentials::kTillService, credentials::kDeviceTokenEntry, record.reveal());
  net::NetOptions net_options;
  net_options.http.extra_ca_file = cloud.ca_file();
  auto net = net::new_net_state(
      keys, [] { return std::optional<std::string>(); }, "1.4.2", [](const std::string&) {},
      net_options);
  ASSERT_TRUE(net.ok()) << net.error();
  auto opened = localdb::open_local_db(data / "till.sqlite");
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto db = std::move(opened).value();
  auto till = std::make_shared<TillStore>(db, std::make_shared<testing::TestReducer>(), false);
  for (const char* id : kOrders) {
    ASSERT_TRUE(put_server_order(*db, testing::server_order(id, 1), 1).ok());
  }
  sync::SyncConfig config;  // short waits, so that the run takes seconds
  config.backoff.assign(8, sync::Millis(20));
  config.idle_wait = sync::Millis(100);
  config.probe_interval = sync::Millis(50);
  auto engine =
      sync::new_sync_engine(*net, till, [](const sync::SyncEvent&) {}, "1.4.2", config, {});
  sync::start_sync_engine(engine);

  auto photos = std::make_shared<photos::PhotoStore>(data / "photos");
  const std::string image =
      file_text(fs::path(TILL_TESTDATA_DIR) / "photos/near-square-1001x1000.png");
  ASSERT_FALSE(image.empty());

  // What the run was told.
  std::set<std::string> accepted_ops, refused_ops;
  std::map<std::string, std::string> drafts;  // table -> the last stored lines
  std::set<std::string> printed_jobs, unprinted_jobs, saved_photos;
  AppConfig settings;  // the last stored settings
  std::map<std::string, Tally> tally;
  std::set<std::string> refusal_texts;
  std::set<std::string> after_last_fill;  // kinds of write that succeeded with space back

  // The fill points: random actions, each followed by a random stretch on the full disk.
  std::map<unsigned long, unsigned long> fill_at;
  for (unsigned long i = 0; i < fills; ++i) {
    fill_at[rng() % (actions * 3 / 4)] = 5 + rng() % 30;
  }
  unsigned long release_at = 0, last_release = 0;

  for (unsigned long i = 0; i < actions; ++i) {
    if (auto f = fill_at.find(i); f != fill_at.end() && !filler->full()) {
      filler->fill();
      release_at = i + f->second;
    }
    if (filler->full() && i >= release_at) {
      filler->release();
      last_release = i;
    }
    const bool space_back = !filler->full() && i > last_release && i >= release_at;
    std::string n = std::to_string(i);
    auto note_refusal = [&](const char* kind, const std::string& text) {
      tally[kind].refused += 1;
      refusal_texts.insert(text);
    };
    switch (rng() % 7) {
      case 0:
      case 1: {  // an order line or a payment, with a kitchen entry for the line
        bool payment = rng() % 2 == 0;
        const char* kind = payment ? "payment" : "order";
        std::string order = kOrders[rng() % 3];
        std::string op_id = std::string(kind) + "-" + n;
        Json op = testing::envelope(op_id, order, "note", {{"note", op_id}});
        std::vector<PrintEntry> print;
        if (!payment) print.push_back({"kitchen:" + op_id, order, 1, {"p1"}, true});
        tally[kind].attempted += 1;
        auto r = enqueue_op(*till, op, print, std::nullopt);
        if (r) {
          accepted_ops.insert(op_id);
          if (space_back) after_last_fill.insert(kind);
          break;
        }
        note_refusal(kind, r.error());
        EXPECT_TRUE(is_store_text(r.error())) << r.error();
        refused_ops.insert(op_id);
        // Never shown as saved: the order's view does not carry it.
        EXPECT_FALSE(view_has_note(*db, order, op_id)) << op_id;
        if (!payment) {
          auto journal = is_journal_printed(*db, "kitchen:" + op_id);
          EXPECT_TRUE(journal.ok() && !*journal) << op_id;
        }
        break;
      }
      case 2: {  // a table draft
        std::string table = "t" + std::to_string(rng() % 4);
        std::string lines = "[{\"item\":\"i" + n + "\",\"qty\":" + std::to_string(1 + rng() % 5) +
                            ",\"comment\":\"" + std::string(200 + rng() % 2000, 'x') + "\"}]";
        tally["draft"].attempted += 1;
        auto saved = save_table_draft(*till, table, lines);
        if (saved) {
          drafts[table] = lines;
          if (space_back) after_last_fill.insert("draft");
        } else {
          note_refusal("draft", saved.error());
          EXPECT_TRUE(is_store_text(saved.error())) << saved.error();
        }
        auto stored = load_table_drafts(*db);
        ASSERT_TRUE(stored.ok()) << stored.error();
        EXPECT_EQ(*stored, drafts);  // a refused save keeps the draft before it
        break;
      }
      case 3: {  // a local kitchen ticket printed and written down
        NewPrintJob job;
        job.id = "local:job-" + n;
        job.source = JobSource::Local;
        job.ticket_key = "kitchen:job-" + n;
        job.kind = "order";
        job.order_id = kOrders[rng() % 3];
        job.ticket.variants = {{32, false, {"Плов", std::string(100 + rng() % 800, 'x')}}};
        tally["ticket"].attempted += 1;
        auto stored = store_print_job_now_locked(*db, job);
        if (!stored) {
          note_refusal("ticket", stored.error());
          EXPECT_TRUE(is_store_text(stored.error())) << stored.error();
          unprinted_jobs.insert(job.id);
          break;
        }
        auto claimed = claim_queued_for_printing_locked(*db, job.id);
        if (!claimed || *claimed != ClaimOutcome::Claimed) {
          if (!claimed) note_refusal("ticket", claimed.error());
          unprinted_jobs.insert(job.id);
          break;
        }
        // The printer took it; now the result must be written down with its journal row.
        std::optional<PrintJob> loaded;
        {
          auto lock = db->lock();
          ASSERT_TRUE(lock.ok());
          auto read = load_print_job(lock->conn(), job.id);
          ASSERT_TRUE(read.ok() && read->has_value());
          loaded = std::move(**read);
        }
        auto written = record_print_result_locked(
            *db, {*loaded, std::nullopt, Json::array({{{"printer", "p1"}, {"ok", true}}}), true});
        if (written) {
          printed_jobs.insert(job.id);
          if (space_back) after_last_fill.insert("ticket");
        } else {
          note_refusal("ticket", written.error());
          EXPECT_TRUE(is_store_text(written.error())) << written.error();
          unprinted_jobs.insert(job.id);
        }
        break;
      }
      case 4: {  // a menu photo
        std::string key = fmt::format("{:032x}", i);
        tally["photo"].attempted += 1;
        auto saved = photos::save_photo(*photos, key, image);
        if (saved) {
          saved_photos.insert(key);
          if (space_back) after_last_fill.insert("photo");
        } else {
          note_refusal("photo", saved.error());
          EXPECT_TRUE(saved.error().rfind(photos::texts::kSaveFailed, 0) == 0 ||
                      saved.error().rfind(photos::texts::kFolderFailed, 0) == 0)
              << saved.error();
        }
        for (const auto& entry : fs::directory_iterator(data / "photos")) {
          EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
        }
        break;
      }
      case 5: {  // the settings
        AppConfig next = settings;
        next.server_url = "https://s" + n + ".example";
        tally["settings"].attempted += 1;
        auto saved = save_config(data, next);
        if (saved) {
          settings = next;
          if (space_back) after_last_fill.insert("settings");
        } else {
          note_refusal("settings", saved.error());
          EXPECT_EQ(saved.error().rfind(settings_texts::kSettingsNotSaved, 0), 0u) << saved.error();
        }
        EXPECT_EQ(load_config(data), settings);  // the file holds the last stored settings
        break;
      }
      case 6:  // a log line (some longer than a page); the log never fails its caller
        log_info("disk-test",
                 "a busy till writes a line " + n + " " + std::string(100 + rng() % 6000, 'l'));
        break;
    }
  }
  filler->release();

  // With space back the till goes on without a restart: the outbox drains, once.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto pending = [&] {
    auto c = count_outbox(*db);
    return c ? static_cast<long>(c->pending) : -1L;
  };
  while (pending() != 0 && std::chrono::steady_clock::now() < until) {
    engine->wake.notify();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (pending() != 0) {
    // What is left, and what the sync says about it.
    auto left = localdb::query_rows(
        *db, "SELECT seq, op_id, state, attempts, last_error FROM outbox WHERE state <> 'done'");
    std::string rows_left;
    if (left) {
      for (const auto& r : *left) rows_left += "\n  " + json::write_canonical(r);
    }
    struct statvfs fs_info {};
    ::statvfs(data.c_str(), &fs_info);
    std::uintmax_t photo_bytes = 0;
    for (const auto& e : fs::directory_iterator(data / "photos")) photo_bytes += e.file_size();
    FAIL() << pending() << " operations never sent; free " << fs_info.f_bavail * fs_info.f_frsize
           << " bytes, photos " << photo_bytes << " bytes; sync status "
           << sync::sync_status_to_json(sync::read_sync_status(*engine)) << rows_left;
  }
  engine.reset();

  std::map<std::string, std::size_t> applied;
  for (const auto& a : cloud.sync().applied()) applied[a.op_id] += 1;
  for (const auto& id : accepted_ops) EXPECT_EQ(applied[id], 1u) << id << " accepted";
  for (const auto& id : refused_ops) EXPECT_EQ(applied.count(id), 0u) << id << " refused";
  EXPECT_EQ(applied.size(), accepted_ops.size());

  // A fresh start reads everything that was accepted, and nothing broken.
  db.reset();
  till.reset();
  auto again = localdb::open_local_db(data / "till.sqlite");
  ASSERT_TRUE(again.ok()) << again.error();
  {
    auto lock = (*again)->lock();
    ASSERT_TRUE(lock.ok());
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(lock->conn().raw(), "PRAGMA integrity_check", -1, &s, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
    sqlite3_finalize(s);
  }
  auto rows = localdb::query_rows(**again, "SELECT op_id, state FROM outbox");
  ASSERT_TRUE(rows.ok());
  std::set<std::string> in_outbox;
  for (const auto& r : *rows) in_outbox.insert(r.at("op_id").get<std::string>());
  EXPECT_EQ(in_outbox, accepted_ops);
  auto kept = load_table_drafts(**again);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, drafts);
  {
    auto lock = (*again)->lock();
    ASSERT_TRUE(lock.ok());
    for (const auto& id : printed_jobs) {
      auto job = load_print_job(lock->conn(), id);
      ASSERT_TRUE(job.ok() && job->has_value()) << id;
      EXPECT_EQ((**job).state, PrintJobState::Done) << id;
      auto journal = journal_has_key(lock->conn(), {(**job).ticket_key});
      EXPECT_TRUE(journal.ok() && *journal) << id;
    }
    for (const auto& id : unprinted_jobs) {
      auto job = load_print_job(lock->conn(), id);
      ASSERT_TRUE(job.ok());
      if (job->has_value()) {
        EXPECT_NE((**job).state, PrintJobState::Done) << id;
      }
      auto journal = journal_has_key(lock->conn(), {"kitchen:job-" + id.substr(10)});
      EXPECT_TRUE(journal.ok() && !*journal) << id;
    }
  }
  for (const auto& key : saved_photos) {
    EXPECT_TRUE(photos::photo_is_cached(*photos, key)) << key;
  }
  EXPECT_EQ(load_config(data), settings);

  // The log holds whole lines only: a line that did not fit was dropped, not cut.
  std::string log = file_text(SmallDisk::get().root / "logs" / "till.log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n');
  std::size_t start = 0, lines = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    std::string line = log.substr(start, end - start);
    EXPECT_TRUE(line.size() > 24 && line[4] == '-' && line[10] == 'T') << line.substr(0, 80);
    start = end + 1;
    ++lines;
  }

  // Every kind of write was refused at least once on the full disk (so the run tested something)
  // and stored again once the space was back.
  int refused = 0, attempted = 0;
  std::string figures;
  for (const auto& [kind, t] : tally) {
    refused += t.refused;
    attempted += t.attempted;
    figures += fmt::format(" {} {}/{}", kind, t.refused, t.attempted);
  }
  for (const char* kind : {"order", "payment", "draft", "ticket", "settings"}) {
    EXPECT_TRUE(after_last_fill.count(kind)) << kind << " never stored after the last fill";
  }
  EXPECT_GT(refused, 0);
  std::string texts;
  for (const auto& t : refusal_texts) texts += " | " + t;
  std::printf(
      "full disk: seed %lu, %lu actions, %lu fills, %d writes of %d refused (refused/tried:%s), "
      "%zu operations sent once, %zu log lines whole; texts%s\n",
      seed, actions, fills, refused, attempted, figures.c_str(), accepted_ops.size(), lines,
      texts.c_str());
}

}  // namespace
}  // namespace till::store
