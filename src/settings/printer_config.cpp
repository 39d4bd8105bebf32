/*
 * Turns JSON into a PrinterConfig and back. Reading runs through one table, kFields: read_record
 * hands each value to its field's reader, which writes into a config that already holds the
 * defaults, and printer_config_from_json then checks that the required fields were given. Writing
 * lists the keys by hand in the same order, so a new field needs a table entry, a line in the
 * writer and a new count in the array-form message. The enum texts that are read must match those
 * that codepage_text and connection_text write, or a written record no longer reads back.
 */
#include "settings/printer_config.h"

#include <array>

#include "settings/record_reading.h"

namespace till {
namespace {

using json::Json;
using namespace settings_detail;

// Accepts the bare text or the single-key object, so "cp1251" and {"cp1251": null} give the same
// value. The name is judged before the object's value: an unknown key holding 1 fails as an
// unknown variant.
template <class E>
Result<E> enum_from_json(const Json& v, std::string_view enum_name, std::string_view first,
                         std::string_view second, E first_value, E second_value) {
  auto by_name = [&](std::string_view name) -> Result<E> {
    if (name == first) return first_value;
    if (name == second) return second_value;
    return fail(json::unknown_variant(name, {first, second}));
  };
  if (v.is_string()) return by_name(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) return fail(json::invalid_value(v, "map with a single key"));
    auto it = v.begin();
    auto e = by_name(it.key());
    if (!e) return e;
    if (!it.value().is_null()) return fail(json::invalid_type(it.value(), "unit variant"));
    return e;
  }
  return fail(json::invalid_type(v, enum_name));
}

// The order is part of the format: in the array form element i goes to entry i, and kRequired
// points into this table by index. Inserting an entry before the end changes what existing arrays
// mean, and at index 8 or lower it also shifts the required positions.
const std::array<Field<PrinterConfig>, 13> kFields{{
    {"id", [](const Json& v, PrinterConfig& p) { return read_string(v, p.id); }},
    {"name", [](const Json& v, PrinterConfig& p) { return read_string(v, p.name); }},
    {"connection",
     [](const Json& v, PrinterConfig& p) -> Status {
       auto c = connection_from_json(v);
       if (!c) return fail(std::move(c).error());
       p.connection = *c;
       return {};
     }},
    {"host", [](const Json& v, PrinterConfig& p) { return read_string(v, p.host); }},
    {"systemName", [](const Json& v, PrinterConfig& p) { return read_string(v, p.system_name); }},
    {"port",
     [](const Json& v, PrinterConfig& p) -> Status {
       std::uint64_t n = 0;
       // The limit is checked before the cast, which would otherwise wrap: 70000 would become port
       // 4464.
       if (auto s = read_unsigned(v, 65535, "u16", n); !s) return s;
       p.port = static_cast<std::uint16_t>(n);
       return {};
     }},
    {"codepage",
     [](const Json& v, PrinterConfig& p) -> Status {
       auto c = codepage_from_json(v);
       if (!c) return fail(std::move(c).error());
       p.codepage = *c;
       return {};
     }},
    {"codepageTable",
     [](const Json& v, PrinterConfig& p) -> Status {
       // Null is a valid value here and means no table number; for port and width read_unsigned
       // refuses it.
       if (v.is_null()) {
         p.codepage_table.reset();
         return {};
       }
       std::uint64_t n = 0;
       if (auto s = read_unsigned(v, 255, "u8", n); !s) return s;
       p.codepage_table = static_cast<std::uint8_t>(n);
       return {};
     }},
    {"width",
     [](const Json& v, PrinterConfig& p) -> Status {
       std::uint64_t n = 0;
       if (auto s = read_unsigned(v, 255, "u8", n); !s) return s;
       p.width = static_cast<std::uint8_t>(n);
       return {};
     }},
    {"cut", [](const Json& v, PrinterConfig& p) { return read_bool(v, p.cut); }},
    {"stations",
     [](const Json& v, PrinterConfig& p) -> Status {
       // The list is built aside and moved in, so p.stations changes only when every element was
       // text.
       auto list = string_list_from_json_array(v);
       if (!list) return fail(std::move(list).error());
       p.stations = std::move(*list);
       return {};
     }},
    {"kitchenDefault",
     [](const Json& v, PrinterConfig& p) { return read_bool(v, p.kitchen_default); }},
    {"checkPaper", [](const Json& v, PrinterConfig& p) { return read_bool(v, p.check_paper); }},
}};

// Positions of the required fields, in the order they are examined.
constexpr std::array<std::size_t, 4> kRequired{0, 1, 6, 8};

}  // namespace

std::string_view codepage_text(Codepage codepage) {
  return codepage == Codepage::Cp1251 ? "cp1251" : "cp866";
}

std::string_view connection_text(Connection connection) {
  return connection == Connection::System ? "system" : "network";
}

Result<Codepage> codepage_from_json(const Json& v) {
  return enum_from_json(v, "enum Codepage", "cp866", "cp1251", Codepage::Cp866, Codepage::Cp1251);
}

Result<Connection> connection_from_json(const Json& v) {
  return enum_from_json(v, "enum Connection", "network", "system", Connection::Network,
                        Connection::System);
}

Result<std::vector<std::string>> string_list_from_json_array(const Json& v) {
  if (!v.is_array()) return fail(json::invalid_type(v, "a sequence"));
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const auto& element : v) {
    if (!element.is_string()) return fail(json::invalid_type(element, "a string"));
    list.push_back(element.get<std::string>());
  }
  return list;
}

Result<PrinterConfig> printer_config_from_json(const Json& v) {
  PrinterConfig printer;
  std::vector<bool> present;
  if (auto s = read_record<PrinterConfig>(v, kFields, "struct PrinterConfig", printer, &present);
      !s) {
    return fail(std::move(s).error());
  }
  // Presence has to be checked separately because defaults fill the gaps: without this a missing
  // width would pass as 0.
  for (std::size_t i : kRequired) {
    if (present[i]) continue;
    // The length named is the index of the first required field not given, not the array's size:
    // ["p", "n"] fills indexes 0 and 1, so codepage is missing and the message says 6.
    if (v.is_array()) {
      return fail(json::invalid_length(i, "struct PrinterConfig with 13 elements"));
    }
    return fail(json::missing_field(kFields[i].key));
  }
  return printer;
}

json::OrderedJson printer_config_to_json(const PrinterConfig& p) {
  json::OrderedJson o = json::OrderedJson::object();
  o["id"] = p.id;
  o["name"] = p.name;
  o["connection"] = std::string(connection_text(p.connection));
  o["host"] = p.host;
  o["systemName"] = p.system_name;
  o["port"] = static_cast<std::int64_t>(p.port);
  o["codepage"] = std::string(codepage_text(p.codepage));
  // Without a table number the key is still written, as null, which reads back to an empty
  // optional.
  o["codepageTable"] = p.codepage_table
                           ? json::OrderedJson(static_cast<std::int64_t>(*p.codepage_table))
                           : json::OrderedJson(nullptr);
  o["width"] = static_cast<std::int64_t>(p.width);
  o["cut"] = p.cut;
  o["stations"] = json::OrderedJson::array();
  for (const auto& s : p.stations) o["stations"].push_back(s);
  o["kitchenDefault"] = p.kitchen_default;
  o["checkPaper"] = p.check_paper;
  return o;
}

}  // namespace till
