/*
 * Answers the page's plugin:<service>|<command> calls. answer_service_command checks the key
 * against a fixed table, splits it, and hands the command to the function for its service. These
 * read AppFacts and WindowFacts, act through the callbacks in ServiceActions, and return a
 * ServiceAnswer with JSON text, either a value or an error message. Images and menu parts the page
 * creates are kept in PageResources under numeric ids, which later calls pass back. Both are held
 * by shared pointer, so a part inside a menu, or a picture used as an icon, outlives the closing
 * of its own id.
 */
#include "shell/service_commands.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

namespace till::shell {

namespace {

using nlohmann::json;

constexpr std::string_view kNoMeaning = " has no meaning on this desktop";

// The value is carried as JSON text: a string gets its quotes, and nullptr becomes null, the
// answer of commands with nothing to return.
ServiceAnswer served(json v) { return {true, v.dump()}; }
// The message is dumped as a JSON string, so failures and successes both carry JSON in the same
// field.
ServiceAnswer service_failure(const std::string& text) { return {false, json(text).dump()}; }

json position_json(int x, int y) { return json{{"x", x}, {"y", y}}; }
json size_json(int width, int height) { return json{{"width", width}, {"height", height}}; }

json monitor_json(const MonitorFacts& m) {
  return json{{"name", m.name},
              {"position", position_json(m.area.x, m.area.y)},
              {"size", size_json(m.area.width, m.area.height)},
              {"scaleFactor", m.scale}};
}

// An index outside the list, such as -1, gives JSON null, which current_monitor and
// primary_monitor serve as a normal answer and not as an error.
json monitor_json_at(const WindowFacts& w, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= w.monitors.size()) return nullptr;
  return monitor_json(w.monitors[static_cast<std::size_t>(index)]);
}

// A text argument, or nothing when it is missing or not text.
std::optional<std::string> text_arg_of(const json& args, const char* name) {
  // The contains test has to come before args[name]: on a const json, operator[] with a missing
  // key is undefined behaviour.
  if (!args.is_object() || !args.contains(name) || !args[name].is_string()) return std::nullopt;
  return args[name].get<std::string>();
}

// One item that is not text rejects the whole list. An empty list is accepted and gives an empty
// vector.
std::optional<std::vector<std::string>> texts_arg_of(const json& args, const char* name) {
  if (!args.is_object() || !args.contains(name) || !args[name].is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : args[name]) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Builds texts such as "invalid args for plugin:path|join: paths (a list of texts)".
ServiceAnswer bad_args_of(std::string_view key, const char* wanted) {
  return service_failure("invalid args for " + std::string(key) + ": " + wanted);
}

// The path without "." and ".." steps and without a trailing separator (the root keeps its own).
std::string normal_path(const std::filesystem::path& p) {
  if (p.empty()) return ".";
  // Works on the text alone: the path need not exist and symbolic links are not followed.
  // "a/b/../c/" becomes "a/c/" and the loop then takes the slash off; the size test keeps "/"
  // whole.
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

// The parts one after another, as one path: a later absolute part does not replace the earlier.
std::string joined_path(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& part : parts) {
    // Empty parts add no separator. The parts "a", "/b", "" and "../c" are put together as
    // "a//b/../c", which normal_path turns into "a/c"; with no parts at all the answer is ".".
    if (part.empty()) continue;
    if (!all.empty()) all += '/';
    all += part;
  }
  return normal_path(all);
}

// The first three commands read arguments of their own. Those after them share one "path"
// argument, and whatever matches no test ends as extname, so a new path command needs its branch
// above that tail.
ServiceAnswer path_command(std::string_view command, std::string_view key, const json& args,
                           const WindowFacts& w) {
  namespace fs = std::filesystem;
  if (command == "resolve_directory") {
    auto name = text_arg_of(args, "directory");
    if (!name) return bad_args_of(key, "directory (text)");
    auto folder = w.folders.find(*name);
    if (folder == w.folders.end())
      return service_failure("the desktop has no folder \"" + *name + "\"");
    auto rest = text_arg_of(args, "path").value_or("");
    // Normalising first moves any climbing step to the front, so looking at the first step is
    // enough: "a/../../b" becomes "../b" and is refused, while "a/../b" becomes "b" and passes.
    fs::path relative = fs::path(rest).lexically_normal();
    // The answer stays inside the folder it names.
    if (relative.is_absolute() || (!relative.empty() && *relative.begin() == ".."))
      return service_failure("the path leaves the folder: " + rest);
    // Without a "path" argument relative is empty; the join then leaves a trailing slash, which
    // normal_path removes, and the answer is the folder itself.
    return served(normal_path(fs::path(folder->second) / relative));
  }
  if (command == "resolve") {
    auto parts = texts_arg_of(args, "paths");
    if (!parts) return bad_args_of(key, "paths (a list of texts)");
    // Each absolute part starts again; a result still relative is taken from the home folder.
    fs::path p;
    for (const auto& part : *parts) {
      if (part.empty()) continue;
      // For the parts "a", "/b", "c", p goes from "a" to "/b" to "/b/c".
      p = fs::path(part).is_absolute() ? fs::path(part) : p / part;
    }
    if (!p.is_absolute()) {
      auto home = w.folders.find("home");
      // When the desktop reports no home folder, the root stands in for it, so the answer is
      // absolute in that case too.
      p = fs::path(home != w.folders.end() ? home->second : "/") / p;
    }
    return served(normal_path(p));
  }
  if (command == "join") {
    auto parts = texts_arg_of(args, "paths");
    if (!parts) return bad_args_of(key, "paths (a list of texts)");
    return served(joined_path(*parts));
  }
  auto path = text_arg_of(args, "path");
  if (!path) return bad_args_of(key, "path (text)");
  if (command == "normalize") return served(normal_path(*path));
  if (command == "is_absolute") return served(fs::path(*path).is_absolute());
  // The path is normalised before it is taken apart, because a trailing slash would give an empty
  // file name: "/a/b/" is read as "/a/b", with "b" as basename and "/a" as dirname.
  fs::path p = fs::path(normal_path(*path));
  if (command == "dirname") {
    // The root is its own parent, and a bare name such as "file" lies in ".".
    if (p == "/" || !p.has_parent_path()) return served(p == "/" ? "/" : ".");
    return served(normal_path(p.parent_path()));
  }
  if (command == "basename") {
    std::string base = p == "/" ? "" : p.filename().string();
    // The ending is compared as given, dot included: "a.txt" with ".txt" gives "a". The name must
    // be longer than the ending, so a file called ".txt" keeps its whole name.
    if (auto ext = text_arg_of(args, "ext");
        ext && !ext->empty() && base.size() > ext->size() && base.ends_with(*ext))
      base.resize(base.size() - ext->size());
    return served(base);
  }
  // extname: the extension without its dot; a name without one is an error.
  std::string ext = p.extension().string();
  // Both "a." (extension ".") and ".profile" (no extension by the library's rule) are refused
  // here, while "a.tar.gz" goes on to give "gz".
  if (ext.size() < 2) return service_failure("the path has no extension: " + *path);
  return served(ext.substr(1));
}

// Apart from toggle_maximize, the commands just read the facts passed in. A name must be both in
// the service_commands table and here: the table is checked first, and a name without a branch
// falls to the last line.
ServiceAnswer window_command(std::string_view command, const json& args, const WindowFacts& w,
                             const ServiceActions& actions) {
  if (command == "title") return served(w.title);
  if (command == "theme") return served(w.dark ? "dark" : "light");
  if (command == "scale_factor") return served(w.scale);
  if (command == "inner_position") return served(position_json(w.inner.x, w.inner.y));
  if (command == "outer_position") return served(position_json(w.outer.x, w.outer.y));
  if (command == "inner_size") return served(size_json(w.inner.width, w.inner.height));
  if (command == "outer_size") return served(size_json(w.outer.width, w.outer.height));
  if (command == "is_fullscreen") return served(w.fullscreen);
  if (command == "is_minimized") return served(w.minimized);
  if (command == "is_maximized") return served(w.maximized);
  if (command == "is_focused") return served(w.focused);
  if (command == "is_decorated") return served(w.decorated);
  if (command == "is_resizable") return served(w.resizable);
  if (command == "is_maximizable") return served(w.maximizable);
  if (command == "is_minimizable") return served(w.minimizable);
  if (command == "is_closable") return served(w.closable);
  if (command == "is_visible") return served(w.visible);
  if (command == "is_enabled") return served(w.enabled);
  if (command == "is_always_on_top") return served(w.always_on_top);
  if (command == "current_monitor") return served(monitor_json_at(w, w.current_monitor));
  if (command == "primary_monitor") return served(monitor_json_at(w, w.primary_monitor));
  if (command == "available_monitors") {
    // Started as an array so that a desktop with no monitors answers [] and not null.
    json all = json::array();
    for (const auto& m : w.monitors) all.push_back(monitor_json(m));
    return served(all);
  }
  if (command == "monitor_from_point") {
    if (!args.is_object() || !args.contains("x") || !args.contains("y") || !args["x"].is_number() ||
        !args["y"].is_number())
      return service_failure(
          "invalid args for plugin:window|monitor_from_point: x and y (numbers)");
    const double x = args["x"].get<double>(), y = args["y"].get<double>();
    for (const auto& m : w.monitors) {
      // The right and bottom edges are exclusive. With monitors 1920 wide at x 0 and x 1920, the
      // point x = 1920 belongs to the second one, not to both.
      if (x >= m.area.x && x < m.area.x + m.area.width && y >= m.area.y &&
          y < m.area.y + m.area.height)
        return served(monitor_json(m));
    }
    // A point between or beyond the monitors is answered with null, not with an error.
    return served(nullptr);
  }
  if (command == "cursor_position") {
    if (!w.cursor) return service_failure("the pointer's position is not known");
    return served(position_json(w.cursor->first, w.cursor->second));
  }
  if (command == "toggle_maximize") {
    // Without a callback the command still succeeds and changes nothing.
    if (actions.toggle_maximize) actions.toggle_maximize();
    return served(nullptr);
  }
  return service_failure("Command plugin:window|" + std::string(command) + " not found");
}

// A whole number not below zero, however the JSON holds it.
std::optional<std::uint64_t> whole_of(const json& v) {
  // The JSON library keeps whole numbers as signed or unsigned, depending on how the value was
  // made, so both forms are tried. A number held as floating point, such as 5.0, is refused.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// A resource id argument, or nothing when it is missing or not a whole number in range.
std::optional<std::uint32_t> rid_arg_of(const json& args, const char* name) {
  if (!args.is_object() || !args.contains(name)) return std::nullopt;
  auto v = whole_of(args[name]);
  // The range is checked before the cast, which would otherwise cut 4294967297 down to 1 and name
  // some other resource. Zero is refused as an id.
  if (!v || *v == 0 || *v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::string no_resource(std::uint32_t rid) {
  return "there is no resource with id " + std::to_string(rid);
}

// Bytes given as a list of numbers 0..255.
std::optional<std::string> bytes_arg_of(const json& args, const char* name) {
  if (!args.is_object() || !args.contains(name) || !args[name].is_array()) return std::nullopt;
  std::string out;
  out.reserve(args[name].size());
  for (const auto& b : args[name]) {
    auto v = whole_of(b);
    // One value out of range rejects the whole list, so no partly read byte string gets out.
    if (!v || *v > 255) return std::nullopt;
    out.push_back(static_cast<char>(*v));
  }
  return out;
}

// Gives null both for an id that is not held and for one that belongs to a menu part, so callers
// need one test.
std::shared_ptr<const Image> image_of(const PageResources& res, std::uint32_t rid) {
  const Resource* r = res.find(rid);
  if (r == nullptr) return nullptr;
  auto* img = std::get_if<std::shared_ptr<const Image>>(r);
  return img ? *img : nullptr;
}

// Bounds pixel data given directly as well as decoded pictures. At the limit an image takes 8192 x
// 8192 x 4 = 268435456 bytes, and either side fits an int.
constexpr int kMaxImageSide = 8192;

ServiceAnswer image_command(std::string_view command, std::string_view key, const json& args,
                            PageResources& res) {
  if (command == "new") {
    auto rgba = bytes_arg_of(args, "rgba");
    // contains answers false for anything but an object, so these reads need no type test of their
    // own.
    auto w = args.contains("width") ? whole_of(args["width"]) : std::nullopt;
    auto h = args.contains("height") ? whole_of(args["height"]) : std::nullopt;
    if (!rgba || !w || !h)
      return bad_args_of(key, "rgba (bytes), width and height (whole numbers)");
    const std::uint64_t width = *w, height = *h;
    // The sides are checked before they are multiplied below, so the 64-bit product cannot
    // overflow. A 2x2 image then needs exactly 16 bytes.
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
      return service_failure("an image is 1 to " + std::to_string(kMaxImageSide) +
                             " pixels on a side");
    if (rgba->size() != width * height * 4)
      return service_failure("the image has " + std::to_string(rgba->size()) + " bytes, " +
                             std::to_string(width) + "x" + std::to_string(height) + " RGBA needs " +
                             std::to_string(width * height * 4));
    auto img = std::make_shared<Image>();
    img->width = static_cast<int>(width);
    img->height = static_cast<int>(height);
    img->rgba = std::move(*rgba);
    // Stored as a pointer to const: several menu parts may share the picture, and none of them can
    // change it through this pointer.
    return served(res.add(std::shared_ptr<const Image>(std::move(img))));
  }
  if (command == "from_bytes") {
    auto bytes = bytes_arg_of(args, "bytes");
    if (!bytes) return bad_args_of(key, "bytes (a list of bytes)");
    auto decoded = decode_image(*bytes, kMaxImageSide);
    if (auto* error = std::get_if<std::string>(&decoded)) return service_failure(*error);
    return served(
        res.add(std::shared_ptr<const Image>(std::make_shared<Image>(std::get<Image>(decoded)))));
  }
  auto rid = rid_arg_of(args, "rid");
  if (!rid) return bad_args_of(key, "rid (a resource id)");
  auto img = image_of(res, *rid);
  if (!img) return service_failure("there is no image with id " + std::to_string(*rid));
  if (command == "size") return served(size_json(img->width, img->height));
  if (command == "rgba") {
    // The loop below reads each byte as unsigned char; with a signed char the value 255 would be
    // listed as -1.
    json out = json::array();
    for (unsigned char b : img->rgba) out.push_back(b);
    return served(out);
  }
  return service_failure("Command " + std::string(key) + " not found");
}

// --- menus ---

const std::set<std::string_view> kMenuKinds = {"Menu",  "Submenu", "MenuItem",
                                               "Check", "Icon",    "Predefined"};

// Predefined items this desktop can carry out in a popup: editing of the page, and the separator.
const std::map<std::string_view, std::string_view> kPredefined = {
    {"Separator", ""},           {"Copy", "Copy"}, {"Cut", "Cut"},   {"Paste", "Paste"},
    {"SelectAll", "Select All"}, {"Undo", "Undo"}, {"Redo", "Redo"},
};

bool holds_items(const MenuNode& n) { return n.kind == "Menu" || n.kind == "Submenu"; }

// Whether `inner` is `outer` or sits somewhere below it.
bool contains(const MenuNode& outer, const MenuNode* inner) {
  // Compares addresses, not ids or texts, so two parts that look alike stay distinct. The
  // recursion ends because items_arg_of refuses any item that would close a loop.
  if (&outer == inner) return true;
  for (const auto& [rid, item] : outer.items)
    if (contains(*item, inner)) return true;
  return false;
}

// The form in which items are handed to the page, for example [7, "Check", "dark"].
json item_ref(std::uint32_t rid, const MenuNode& n) { return json::array({rid, n.kind, n.id}); }

// Keeps the id beside the part, for error texts and for the pairs stored in an item list. The
// shared pointer keeps the part alive while a command works on it.
struct MenuCall {
  std::uint32_t rid = 0;
  std::shared_ptr<MenuNode> node;
};

// The menu part named by `rid` (and `kind`, when given, must be its kind).
std::variant<MenuCall, ServiceAnswer> menu_part_of(const json& args, std::string_view key,
                                                   const PageResources& res) {
  auto rid = rid_arg_of(args, "rid");
  if (!rid) return bad_args_of(key, "rid (a resource id)");
  const Resource* r = res.find(*rid);
  // An id that belongs to an image is treated like an unknown one.
  auto* node = r ? std::get_if<std::shared_ptr<MenuNode>>(r) : nullptr;
  if (node == nullptr)
    return service_failure("there is no menu part with id " + std::to_string(*rid));
  if (auto kind = text_arg_of(args, "kind"); kind && *kind != (*node)->kind)
    return service_failure("the menu part " + std::to_string(*rid) + " is a " + (*node)->kind +
                           ", not a " + *kind);
  return MenuCall{*rid, *node};
}

// The items of an append/prepend/insert: [rid, kind] pairs (or bare ids) of parts the page holds.
std::variant<std::vector<std::pair<std::uint32_t, std::shared_ptr<MenuNode>>>, ServiceAnswer>
items_arg_of(const json& args, std::string_view key, const PageResources& res,
             const MenuNode& into) {
  if (!args.contains("items")) return bad_args_of(key, "items (a list of [rid, kind])");
  json list = args["items"];
  // A list of exactly a number and a text is one pair, not two items: [7, "Check"] is wrapped as
  // [[7, "Check"]], while [7, 8] stays a list of two bare ids.
  if (!list.is_array() || (list.size() == 2 && list[0].is_number() && list[1].is_string()))
    list = json::array({list});  // one item given on its own
  std::vector<std::pair<std::uint32_t, std::shared_ptr<MenuNode>>> out;
  for (const auto& item : list) {
    // Just the first two places of an array are read, so the triples made by item_ref can be used
    // inside the list as they are.
    json ref = item.is_array() && !item.empty() ? item[0] : item;
    json one = {{"rid", ref}};
    if (item.is_array() && item.size() > 1) one["kind"] = item[1];
    auto part = menu_part_of(one, key, res);
    // Returning at the first bad item leaves the menu untouched, since the caller inserts after
    // the whole list has been accepted.
    if (auto* a = std::get_if<ServiceAnswer>(&part)) return *a;
    auto& call = std::get<MenuCall>(part);
    if (call.node->kind == "Menu")
      return service_failure("a menu cannot be an item; make it a submenu");
    // Refuses the target itself and anything already above it. A loop of shared pointers would not
    // be freed, and the recursion in contains and entry_of would not end.
    if (contains(*call.node, &into))
      return service_failure("the menu part " + std::to_string(call.rid) + " would hold itself");
    out.emplace_back(call.rid, call.node);
  }
  return out;
}

// Copies the part and everything below it into plain entries, so adding or removing items later
// does not alter what a popup was given. Resource ids are left out; the text id goes along, and
// that is what activated searches by.
MenuEntry entry_of(const MenuNode& n) {
  MenuEntry e{n.kind, n.id, n.text, n.accelerator, n.predefined, n.enabled, n.checked, n.icon, {}};
  for (const auto& [rid, item] : n.items) e.items.push_back(entry_of(*item));
  return e;
}

// The part is filled in completely before it is added to the table, so a refused option leaves
// nothing behind.
ServiceAnswer menu_new(std::string_view key, const json& args, PageResources& res) {
  auto kind = text_arg_of(args, "kind");
  if (!kind || kMenuKinds.count(*kind) == 0)
    return bad_args_of(key, "kind (Menu, Submenu, MenuItem, Check, Icon or Predefined)");
  // Missing options, or options that are not an object, count as an empty object, and the part
  // keeps its defaults.
  const json options =
      args.contains("options") && args["options"].is_object() ? args["options"] : json::object();
  auto node = std::make_shared<MenuNode>();
  node->kind = *kind;
  if (*kind == "Predefined") {
    auto item = text_arg_of(options, "item");
    if (!item) return bad_args_of(key, "options.item (the predefined item's name)");
    auto known = kPredefined.find(*item);
    if (known == kPredefined.end())
      return service_failure("the predefined item " + *item + " has no meaning on this desktop");
    node->predefined = *item;
    // This is the default label; a "text" option read below replaces it.
    node->text = std::string(known->second);
  }
  if (auto id = text_arg_of(options, "id")) node->id = *id;
  if (auto text = text_arg_of(options, "text")) node->text = *text;
  if (auto acc = text_arg_of(options, "accelerator")) node->accelerator = *acc;
  // A flag of the wrong type is ignored and the default stays. A bad icon, by contrast, fails the
  // whole call.
  if (options.contains("enabled") && options["enabled"].is_boolean())
    node->enabled = options["enabled"].get<bool>();
  if (*kind == "Check" && options.contains("checked") && options["checked"].is_boolean())
    node->checked = options["checked"].get<bool>();
  if (*kind == "Icon" && options.contains("icon") && !options["icon"].is_null()) {
    auto icon = rid_arg_of(options, "icon");
    auto img = icon ? image_of(res, *icon) : nullptr;
    if (!img) return service_failure("the icon is not an image the page holds");
    // The part holds the picture itself, so closing the image's id does not take the icon away.
    // The id is kept so that the "icon" command can answer with it.
    node->icon = img;
    node->icon_rid = *icon;
  }
  // An "items" option on a kind that holds none is ignored.
  if (holds_items(*node) && options.contains("items")) {
    auto items = items_arg_of(options, key, res, *node);
    if (auto* a = std::get_if<ServiceAnswer>(&items)) return *a;
    node->items = std::move(std::get<0>(items));
  }
  const std::uint32_t rid = res.add(node);
  // The default id is the resource id, so it can be set only after add. The table shares this same
  // part and sees the change: with rid 12 and no id given, the answer is [12, "12"].
  if (node->id.empty()) node->id = std::to_string(rid);
  return served(json::array({rid, node->id}));
}

// Every command but "new" first finds its part by "rid". List commands are then limited to menus
// and submenus, and each property command further down checks the kinds it applies to.
ServiceAnswer menu_command(std::string_view command, std::string_view key, const json& args,
                           const ServiceActions& actions, PageResources& res) {
  if (command == "new") return menu_new(key, args, res);
  auto part = menu_part_of(args, key, res);
  if (auto* a = std::get_if<ServiceAnswer>(&part)) return *a;
  const std::uint32_t rid = std::get<MenuCall>(part).rid;
  // A reference into the part; the shared pointer inside the local variable part keeps it valid to
  // the end of the call, so that variable must stay in scope.
  MenuNode& n = *std::get<MenuCall>(part).node;
  const std::string name = "the menu part " + std::to_string(rid);

  if (command == "append" || command == "prepend" || command == "insert" || command == "remove" ||
      command == "remove_at" || command == "items" || command == "get" || command == "popup") {
    if (!holds_items(n)) return service_failure(name + " is a " + n.kind + ", it holds no items");
  }
  // The limit itself is allowed. For insert that means a place after the last item: with three
  // items, 0 to 3 are accepted.
  auto position_of = [&](std::size_t limit) -> std::optional<std::size_t> {
    auto p = args.contains("position") ? whole_of(args["position"]) : std::nullopt;
    if (!p || *p > limit) return std::nullopt;
    return static_cast<std::size_t>(*p);
  };
  if (command == "append" || command == "prepend" || command == "insert") {
    std::size_t at = command == "append" ? n.items.size() : 0;
    if (command == "insert") {
      auto p = position_of(n.items.size());
      if (!p) return bad_args_of(key, "position (0 to the number of items)");
      at = *p;
    }
    auto items = items_arg_of(args, key, res, n);
    if (auto* a = std::get_if<ServiceAnswer>(&items)) return *a;
    auto& list = std::get<0>(items);
    // The given order is kept: prepending 8 and 9 to a menu that holds 5 gives 8, 9, 5. Nothing
    // stops a part from being added twice or from sitting in several menus.
    n.items.insert(n.items.begin() + static_cast<std::ptrdiff_t>(at), list.begin(), list.end());
    return served(nullptr);
  }
  if (command == "remove") {
    json one = args.contains("item") ? args["item"] : json();
    // Takes a pair or a bare id, and a kind beside the id is not checked. The id is looked for in
    // this menu and not in the table, so an item whose id was closed can still be removed.
    auto ref = whole_of(one.is_array() && !one.empty() ? one[0] : one);
    if (!ref) return bad_args_of(key, "item ([rid, kind])");
    const std::uint64_t item_rid = *ref;
    // Finds the first match; a second entry of the same part stays in the menu.
    auto at = std::find_if(n.items.begin(), n.items.end(),
                           [&](const auto& it) { return it.first == item_rid; });
    if (at == n.items.end())
      return service_failure(name + " does not hold the item " + std::to_string(item_rid));
    n.items.erase(at);
    return served(nullptr);
  }
  if (command == "remove_at") {
    auto p = position_of(n.items.size());
    // position_of accepts the item count as a position, but no item stands there. A missing or
    // larger position is answered with null as well.
    if (!p || *p == n.items.size()) return served(nullptr);  // nothing there
    // A copy, not a reference: the pointer must keep the item alive after the erase so that the
    // answer can still describe it.
    auto [item_rid, item] = n.items[*p];
    n.items.erase(n.items.begin() + static_cast<std::ptrdiff_t>(*p));
    return served(item_ref(item_rid, *item));
  }
  if (command == "items") {
    json out = json::array();
    for (const auto& [item_rid, item] : n.items) out.push_back(item_ref(item_rid, *item));
    return served(out);
  }
  if (command == "get") {
    auto id = text_arg_of(args, "id");
    if (!id) return bad_args_of(key, "id (text)");
    // Looks at the direct items alone, without going into submenus; the first with this id wins.
    for (const auto& [item_rid, item] : n.items)
      if (item->id == *id) return served(item_ref(item_rid, *item));
    return served(nullptr);
  }
  if (command == "popup") {
    if (!actions.popup_menu) return service_failure("there is no window to show the menu in");
    std::optional<std::pair<double, double>> at;
    if (args.contains("at") && args["at"].is_object()) {
      // The point may be wrapped as Logical or Physical, or given bare as {x, y}. The three are
      // read alike, with no scaling between them. Without an "at" object the callback gets no
      // position.
      const json& p = args["at"].contains("Logical")    ? args["at"]["Logical"]
                      : args["at"].contains("Physical") ? args["at"]["Physical"]
                                                        : args["at"];
      if (!p.is_object() || !p.contains("x") || !p.contains("y") || !p["x"].is_number() ||
          !p["y"].is_number())
        return bad_args_of(key, "at ({x, y})");
      at = std::make_pair(p["x"].get<double>(), p["y"].get<double>());
    }
    if (auto error = actions.popup_menu(entry_of(n), at)) return service_failure(*error);
    return served(nullptr);
  }

  // From here on the commands deal with a single property of the part. A Menu carries no label,
  // and neither does a separator.
  const bool has_text = n.kind != "Menu" && n.predefined != "Separator";
  if (command == "text" || command == "set_text") {
    if (!has_text) return service_failure(name + " has no text");
    if (command == "text") return served(n.text);
    auto text = text_arg_of(args, "text");
    if (!text) return bad_args_of(key, "text (text)");
    n.text = *text;
    return served(nullptr);
  }
  if (command == "is_enabled" || command == "set_enabled") {
    if (n.kind == "Menu" || n.kind == "Predefined")
      return service_failure(name + " is a " + n.kind + ", it is always enabled");
    if (command == "is_enabled") return served(n.enabled);
    if (!args.contains("enabled") || !args["enabled"].is_boolean())
      return bad_args_of(key, "enabled (true or false)");
    n.enabled = args["enabled"].get<bool>();
    return served(nullptr);
  }
  if (command == "is_checked" || command == "set_checked") {
    if (n.kind != "Check") return service_failure(name + " is not a check item");
    if (command == "is_checked") return served(n.checked);
    if (!args.contains("checked") || !args["checked"].is_boolean())
      return bad_args_of(key, "checked (true or false)");
    // The same field is flipped by PageResources::activated, so is_checked reports whichever
    // change came last.
    n.checked = args["checked"].get<bool>();
    return served(nullptr);
  }
  if (command == "accelerator" || command == "set_accelerator") {
    if (n.kind != "MenuItem" && n.kind != "Check" && n.kind != "Icon")
      return service_failure(name + " is a " + n.kind + ", it takes no accelerator");
    // No accelerator is kept as empty text but shown to the page as null; set_accelerator turns
    // null back into empty text.
    if (command == "accelerator")
      return served(n.accelerator.empty() ? json(nullptr) : json(n.accelerator));
    if (!args.contains("accelerator") ||
        !(args["accelerator"].is_string() || args["accelerator"].is_null()))
      return bad_args_of(key, "accelerator (text or null)");
    n.accelerator = args["accelerator"].is_null() ? "" : args["accelerator"].get<std::string>();
    return served(nullptr);
  }
  if (command == "icon" || command == "set_icon") {
    if (n.kind != "Icon") return service_failure(name + " is not an icon item");
    if (command == "icon") {
      if (!n.icon) return served(nullptr);
      // The icon under the id the page gave; one the page closed since is handed out anew.
      if (image_of(res, n.icon_rid) != n.icon) n.icon_rid = res.add(n.icon);
      return served(n.icon_rid);
    }
    if (!args.contains("icon") || args["icon"].is_null()) {
      // A missing argument clears the icon just as null does. icon_rid keeps its old value, which
      // is not read while there is no icon.
      n.icon = nullptr;
      return served(nullptr);
    }
    auto icon = rid_arg_of(args, "icon");
    auto img = icon ? image_of(res, *icon) : nullptr;
    if (!img) return service_failure("the icon is not an image the page holds");
    n.icon = img;
    n.icon_rid = *icon;
    return served(nullptr);
  }
  return service_failure("Command " + std::string(key) + " not found");
}

}  // namespace

// The table is built on the first call and shared by later ones. A served row is a promise that
// answer_service_command has a branch for it; without one the call ends in a "not found" failure.
const std::vector<ServiceCommand>& service_commands() {
  static const std::vector<ServiceCommand> table = [] {
    using K = ServiceKind;
    std::vector<ServiceCommand> t = {
        {"plugin:app|identifier", K::served},
        {"plugin:app|name", K::served},
        {"plugin:app|register_listener", K::no_meaning},
        {"plugin:app|remove_listener", K::no_meaning},
        {"plugin:app|shell_version", K::served},
        {"plugin:app|supports_multiple_windows", K::served},
        {"plugin:app|bundle_kind", K::served},
        {"plugin:app|version", K::served},
        {"plugin:autostart|disable", K::served},
        {"plugin:autostart|enable", K::served},
        {"plugin:autostart|is_enabled", K::served},
        {"plugin:event|emit", K::served},
        {"plugin:event|emit_to", K::served},
        {"plugin:event|listen", K::served},
        {"plugin:event|unlisten", K::served},
        {"plugin:path|basename", K::served},
        {"plugin:path|dirname", K::served},
        {"plugin:path|extname", K::served},
        {"plugin:path|is_absolute", K::served},
        {"plugin:path|join", K::served},
        {"plugin:path|normalize", K::served},
        {"plugin:path|resolve", K::served},
        {"plugin:path|resolve_directory", K::served},
        {"plugin:webview|get_all_webviews", K::served},
        {"plugin:webview|toggle_devtools", K::served},
        {"plugin:webview|webview_position", K::served},
        {"plugin:webview|webview_size", K::served},
    };
    for (std::string_view reader :
         {"available_monitors", "current_monitor",    "cursor_position", "inner_position",
          "inner_size",         "is_always_on_top",   "is_closable",     "is_decorated",
          "is_enabled",         "is_focused",         "is_fullscreen",   "is_maximizable",
          "is_maximized",       "is_minimizable",     "is_minimized",    "is_resizable",
          "is_visible",         "monitor_from_point", "outer_position",  "outer_size",
          "primary_monitor",    "scale_factor",       "theme",           "title",
          "toggle_maximize"})
      t.push_back({"plugin:window|" + std::string(reader), K::served});
    for (std::string_view command : {"new", "from_bytes", "rgba", "size"})
      t.push_back({"plugin:image|" + std::string(command), K::served});
    t.push_back({"plugin:resources|close", K::served});
    for (std::string_view command :
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
          "text", "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked",
          "accelerator", "set_accelerator", "icon", "set_icon"})
      t.push_back({"plugin:menu|" + std::string(command), K::served});
    // There is no application menu bar here, and the window has no menu bar to take a menu.
    t.push_back({"plugin:menu|set_as_app_menu", K::no_meaning});
    t.push_back({"plugin:menu|set_as_window_menu", K::no_meaning});
    // Sorting here gives the list one order by key, however the rows above are arranged, so a new
    // row can go anywhere.
    std::sort(t.begin(), t.end(),
              [](const ServiceCommand& a, const ServiceCommand& b) { return a.key < b.key; });
    return t;
  }();
  return table;
}

// Ids count upwards and close does not give them back, so an old id held by the page does not come
// to mean a newer resource.
std::uint32_t PageResources::add(Resource r) {
  const std::uint32_t rid = next_++;
  table_.emplace(rid, std::move(r));
  return rid;
}

// The pointer leads into the table. image_of and menu_part_of copy the shared pointer out of it,
// so later changes to the table do not affect them.
const Resource* PageResources::find(std::uint32_t rid) const {
  auto it = table_.find(rid);
  return it == table_.end() ? nullptr : &it->second;
}

// Drops just the table's own hold: a part still inside a menu, or a picture used as an icon, lives
// on. Closing the same id twice gives false the second time.
bool PageResources::close(std::uint32_t rid) { return table_.erase(rid) != 0; }

// Finds the part with this text id and flips it if it is a check item. The result tells whether a
// part was found, not whether anything changed; with equal ids just the first one found is
// touched.
bool PageResources::activated(const std::string& id) {
  // A part may sit in several menus and no longer in the table itself: look through all of them.
  std::set<const MenuNode*> seen;
  std::function<MenuNode*(MenuNode&)> look = [&](MenuNode& n) -> MenuNode* {
    // A submenu can be reached through its own table entry and again through its parent; each part
    // is examined once.
    if (!seen.insert(&n).second) return nullptr;
    // A Menu is not something that can be chosen, so its own id does not match, but its items are
    // still searched.
    if (n.id == id && n.kind != "Menu") return &n;
    for (auto& [rid, item] : n.items)
      if (MenuNode* found = look(*item)) return found;
    return nullptr;
  };
  for (auto& [rid, r] : table_) {
    auto* node = std::get_if<std::shared_ptr<MenuNode>>(&r);
    if (node == nullptr) continue;
    if (MenuNode* found = look(**node)) {
      if (found->kind == "Check") found->checked = !found->checked;
      return true;
    }
  }
  return false;
}

// Decodes through gdk-pixbuf into tightly packed RGBA, or returns a text that says why not. The
// loader is released on both ways out.
std::variant<Image, std::string> decode_image(std::string_view bytes, int max_side) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // The signal handler gets a pointer to this local, which works because the size signal is raised
  // inside the write and close calls below, while the function is still running.
  struct Limit {
    int max_side;
    bool too_large = false;
  } limit{max_side};
  // The size is known from the header: a picture too large is refused before its pixels exist.
  g_signal_connect(loader, "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* l, int width, int height, gpointer data) {
                     auto* lim = static_cast<Limit*>(data);
                     if (width > lim->max_side || height > lim->max_side) {
                       lim->too_large = true;
                       gdk_pixbuf_loader_set_size(l, 0, 0);  // the decoder stops here
                     }
                   }),
                   &limit);
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                    bytes.size(), &error);
  // The close call stands left of && so that it runs after a failed write too. It gets the error
  // slot just when the write succeeded, since GLib does not allow one error to be written over
  // another.
  ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
  std::string failure;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The format is null when the bytes were not recognised, which leaves kind empty.
  GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
  gchar* format_name = format ? gdk_pixbuf_format_get_name(format) : nullptr;
  const std::string kind = format_name ? format_name : "";
  g_free(format_name);
  // Tested first because stopping the decoder can also make the load fail, and the size is then
  // the more useful reason to report.
  if (limit.too_large) {
    failure = "the image is larger than " + std::to_string(max_side) + " pixels on a side";
  } else if (!ok || pixbuf == nullptr) {
    failure = "the bytes are not a PNG or JPEG image";
    if (error != nullptr) failure += std::string(": ") + error->message;
  } else if (kind != "png" && kind != "jpeg") {
    // gdk-pixbuf decodes whatever formats it has loaders for, so a picture that decoded well can
    // still be refused here by its kind.
    failure = "the bytes are not a PNG or JPEG image";
  }
  // Released after its message was copied into failure and before the early return, so both ways
  // out free it.
  if (error != nullptr) g_error_free(error);
  if (!failure.empty()) {
    g_object_unref(loader);
    return failure;
  }
  Image img;
  img.width = gdk_pixbuf_get_width(pixbuf);
  img.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  // Rows may be padded, so each is found by the stride and not by the width: three RGB pixels take
  // 9 bytes, yet the next row may start at byte 12.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // The cast comes first so that the product is worked out in size_t and not in int.
  img.rgba.reserve(static_cast<std::size_t>(img.width) * img.height * 4);
  for (int y = 0; y < img.height; ++y) {
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < img.width; ++x) {
      const guchar* px = row + static_cast<std::ptrdiff_t>(x) * channels;
      img.rgba.push_back(static_cast<char>(px[0]));
      img.rgba.push_back(static_cast<char>(px[1]));
      img.rgba.push_back(static_cast<char>(px[2]));
      // A picture without an alpha channel, such as a JPEG, gets 255, fully opaque, so each pixel
      // takes four bytes whatever the source had.
      img.rgba.push_back(static_cast<char>(channels == 4 ? px[3] : 255));
    }
  }
  // The pixels belong to the loader's pixbuf, so the loader is released only after the last row
  // was copied.
  g_object_unref(loader);
  return img;
}

// The one entry to the service commands. An unknown key and a key with no meaning on this desktop
// get different error texts, and both are refused before any argument is read.
ServiceAnswer answer_service_command(std::string_view key, const json& args, const AppFacts& app,
                                     const WindowFacts& window, const ServiceActions& actions,
                                     PageResources& resources) {
  auto row = std::find_if(service_commands().begin(), service_commands().end(),
                          [key](const ServiceCommand& c) { return c.key == key; });
  if (row == service_commands().end())
    return service_failure("Command " + std::string(key) + " not found");
  if (row->kind == ServiceKind::no_meaning)
    return service_failure("Command " + std::string(key) + std::string(kNoMeaning));
  // The key is in the table by now, so it has the prefix and the bar that the cuts rely on:
  // "plugin:menu|set_text" gives the service "menu" and the command "set_text".
  const std::string_view rest = key.substr(std::string_view("plugin:").size());
  const std::string_view service = rest.substr(0, rest.find('|'));
  const std::string_view command = rest.substr(rest.find('|') + 1);

  if (service == "app") {
    if (command == "name") return served(app.name);
    if (command == "version") return served(app.version);
    if (command == "identifier") return served(app.identifier);
    if (command == "shell_version") return served(app.shell_version);
    // One window, run from its build: no package bundle.
    if (command == "supports_multiple_windows") return served(false);
    if (command == "bundle_kind") return served(nullptr);
  }
  if (service == "autostart") {
    // Without a callback the state reads as off, while enable and disable report a failure in that
    // case.
    if (command == "is_enabled")
      return served(actions.autostart_enabled ? actions.autostart_enabled() : false);
    // Whatever is not "enable" means "disable" here; the table lets no other autostart name
    // through.
    auto& act = command == "enable" ? actions.autostart_enable : actions.autostart_disable;
    if (!act) return service_failure("start at login is not available");
    if (auto error = act()) return service_failure(*error);
    return served(nullptr);
  }
  if (service == "event") {
    // Subscriptions live in the page's own transport: listen and unlisten have nothing native to
    // keep. The page's own events go back to it as native events do.
    if (command == "listen" || command == "unlisten") return served(nullptr);
    auto event = text_arg_of(args, "event");
    if (!event || event->empty()) return bad_args_of(key, "event (text)");
    if (command == "emit_to") {
      // Only the window "main" exists; an event for another label has nobody to reach.
      const json target = args.contains("target") ? args["target"] : json();
      // The target is the text "main" or an object such as {"kind": "AnyLabel", "label": "main"}.
      // Other forms, a missing target included, count as meant for the window. An event for
      // another label is answered as a success and dropped.
      const bool to_main = target.is_string() ? target == "main"
                           : target.is_object() && target.value("kind", "") == "AnyLabel"
                               ? target.value("label", "") == "main"
                               : true;
      if (!to_main) return served(nullptr);
    }
    // The payload travels as JSON text, with "null" for a missing one. Without a callback the
    // event goes nowhere and the answer is still a success.
    if (actions.emit)
      actions.emit(*event, args.contains("payload") ? args["payload"].dump() : "null");
    return served(nullptr);
  }
  if (service == "path") return path_command(command, key, args, window);
  if (service == "image") return image_command(command, key, args, resources);
  if (service == "menu") return menu_command(command, key, args, actions, resources);
  if (service == "resources") {
    auto rid = rid_arg_of(args, "rid");
    if (!rid) return bad_args_of(key, "rid (a resource id)");
    if (!resources.close(*rid)) return service_failure(no_resource(*rid));
    return served(nullptr);
  }
  if (service == "window") return window_command(command, args, window, actions);
  if (service == "webview") {
    if (command == "get_all_webviews")
      return served(json::array({json{{"label", "main"}, {"windowLabel", "main"}}}));
    if (command == "webview_position") return served(position_json(window.view.x, window.view.y));
    if (command == "webview_size") return served(size_json(window.view.width, window.view.height));
    if (command == "toggle_devtools") {
      // Whether the tools exist is decided by the presence of the callback, not by a build check
      // here.
      if (!actions.toggle_devtools)
        return service_failure("Command " + std::string(key) +
                               ": the developer tools are only in the "
                               "development build");
      actions.toggle_devtools();
      return served(nullptr);
    }
  }
  // Reached when a row of the table has no branch above, so a command listed but not handled fails
  // with a message.
  return service_failure("Command " + std::string(key) + " not found");
}

}  // namespace till::shell
