/*
 * Converts run documents to and from JSON, and fills in a run's context (UTC time, host name,
 * system) from the machine. ToJson builds the nested object field by field, turning absent
 * measurements and empty texts into null, and DocumentText indents it for a file. FromJson goes
 * the other way through a Reader that records only the first failure into the caller's `why`.
 * Reading carries on past failures in optional fields and stops early only where going on makes no
 * sense, such as a missing version, a missing drive or a bad zone. Averages over zones skip
 * unmeasured speeds.
 */
#include "results/run_document.h"

#include <ctime>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace rm::results {

namespace {

using nlohmann::json;

// An absent measurement becomes JSON null rather than 0, so a reader can tell a speed that was not
// measured from a zero speed.
json OrNull(const std::optional<double>& v) {
  return v ? json(*v) : json(nullptr);
}

// Unknown texts are null, as in the console's JSON.
json TextOrNull(const std::string& s) {
  return s.empty() ? json(nullptr) : json(s);
}

// Every element is kept, null included, so the JSON list has the same length and order as the
// pass's vector.
json Speeds(const std::vector<std::optional<double>>& v) {
  json a = json::array();
  for (const auto& s : v) a.push_back(OrNull(s));
  return a;
}

// Reads typed fields and remembers the first thing that is missing or of the wrong type.
class Reader {
 public:
  // `why` may be null; failures are then still tracked through Ok() but their reasons are dropped.
  explicit Reader(std::string* why) : why_(why) {}

  bool Ok() const { return ok_; }
  // Only the first failure reaches `why`; later ones only keep ok_ false. Always returns false.
  bool Fail(const std::string& reason) {
    if (ok_ && why_ != nullptr) *why_ = reason;
    ok_ = false;
    return false;
  }

  // Returns the member whatever its type, null included, or nullptr when it is missing. A missing
  // required key fails with its dotted path: where "drive." and key "path" give "no field
  // drive.path".
  const json* Field(const json& o, const char* key, bool required, const std::string& where) {
    const auto it = o.find(key);
    if (it == o.end()) {
      if (required) Fail("no field " + where + key);
      return nullptr;
    }
    return &*it;
  }

  void Text(const json& o, const char* key, std::string& out, bool required,
            const std::string& where = {}) {
    const json* v = Field(o, key, required, where);
    // Null counts as absent: `out` keeps its prior value, and a required key that holds null does
    // not fail.
    if (v == nullptr || v->is_null()) return;
    if (!v->is_string()) {
      Fail(where + key + " is not a text");
      return;
    }
    out = v->get<std::string>();
  }

  // Accepts only JSON integers from 0 to T's maximum, read through int64_t. A negative
  // sector_count fails, and 4294967296 for an int32_t field fails as out of range. Unlike Text,
  // null is refused here as not a whole number.
  template <typename T>
  void Integer(const json& o, const char* key, T& out, bool required,
               const std::string& where = {}) {
    const json* v = Field(o, key, required, where);
    if (v == nullptr) return;
    if (!v->is_number_integer()) {
      Fail(where + key + " is not a whole number");
      return;
    }
    const int64_t n = v->get<int64_t>();
    if (n < 0 || n > static_cast<int64_t>(std::numeric_limits<T>::max())) {
      Fail(where + key + " is out of range");
      return;
    }
    out = static_cast<T>(n);
  }

  // Always optional: a missing key leaves the default in place, but a null is refused.
  void Flag(const json& o, const char* key, bool& out, const std::string& where = {}) {
    const json* v = Field(o, key, false, where);
    if (v == nullptr) return;
    if (!v->is_boolean()) {
      Fail(where + key + " is not true or false");
      return;
    }
    out = v->get<bool>();
  }

  // A number or null.
  std::optional<double> Number(const json& v, const std::string& what) {
    // Any JSON number, whole or fractional, becomes a double. A wrong type also yields nullopt,
    // just as null does, so only Ok() tells the two apart.
    if (v.is_null()) return std::nullopt;
    if (!v.is_number()) {
      Fail(what + " is not a number");
      return std::nullopt;
    }
    return v.get<double>();
  }

  void Number(const json& o, const char* key, std::optional<double>& out,
              const std::string& where = {}) {
    // A missing key leaves `out` unchanged; a present null resets it to nullopt.
    const json* v = Field(o, key, false, where);
    if (v != nullptr) out = Number(*v, where + key);
  }

  // Appends to `out` rather than replacing it. Each element goes through Number, so one non-number
  // element fails the read while its slot still gets a nullopt.
  void Speeds(const json& o, const char* key, std::vector<std::optional<double>>& out,
              const std::string& where) {
    const json* v = Field(o, key, false, where);
    if (v == nullptr || v->is_null()) return;
    if (!v->is_array()) {
      Fail(where + key + " is not a list");
      return;
    }
    for (const json& s : *v) out.push_back(Number(s, where + key));
  }

 private:
  std::string* why_;
  bool ok_ = true;
};

// Mean over only the zones that have a value: read speeds 100, none and 80 give (100+80)/2 = 90,
// not 60.
std::optional<double> Average(const std::vector<Zone>& zones, bool write) {
  double sum = 0;
  int n = 0;
  for (const Zone& z : zones) {
    const auto& v = write ? z.write_mbs : z.read_mbs;
    if (!v) continue;
    sum += *v;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return sum / n;
}

}  // namespace

// The time comes from the re-entrant gmtime variants, so concurrent callers do not share a static
// tm.
RunContext CurrentContext() {
  RunContext c;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  // 32 bytes hold the 20-character stamp and its terminator.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  c.date_time = stamp;
#ifdef _WIN32
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  // On success `size` holds the name's length without the terminator, so assign copies just the
  // name.
  if (GetComputerNameA(name, &size) != 0) c.host_name.assign(name, size);
  // GetVersionEx reports what the program's manifest allows; RtlGetVersion tells the truth.
  struct VersionInfo {
    ULONG size, major, minor, build, platform;
    WCHAR service_pack[128];
  } info{};
  info.size = sizeof info;
  using RtlGetVersionFn = LONG(WINAPI*)(VersionInfo*);
  // RtlGetVersion is looked up at run time rather than linked. If ntdll, the export or the call
  // fails, the text is plain "Windows".
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  const auto get_version =
      ntdll != nullptr ? reinterpret_cast<RtlGetVersionFn>(
                             reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                       : nullptr;
  if (get_version != nullptr && get_version(&info) == 0) {
    c.system = "Windows " + std::to_string(info.major) + "." + std::to_string(info.minor) + "." +
               std::to_string(info.build);
  } else {
    c.system = "Windows";
  }
#else
  char name[256] = {};
  // One byte is held back and the buffer starts zeroed, so the text stays terminated even when a
  // long name is cut.
  if (gethostname(name, sizeof name - 1) == 0) c.host_name = name;
  utsname u{};
  // If uname fails, system stays empty.
  if (uname(&u) == 0) {
    c.system = u.sysname;
    c.system += ' ';
    c.system += u.release;
  }
#endif
  return c;
}

// A serial alone is not enough: serial and model must both match. If either side lacks a serial,
// the path decides, so two documents of /dev/sdb without serials count as one drive whatever disk
// sat there.
bool SameDrive(const DriveIdentity& a, const DriveIdentity& b) {
  if (!a.serial.empty() && !b.serial.empty()) return a.serial == b.serial && a.model == b.model;
  return a.path == b.path;
}

std::optional<double> RunDocument::AverageRead() const {
  return Average(zones, false);
}

std::optional<double> RunDocument::AverageWrite() const {
  return Average(zones, true);
}

json ToJson(const RunDocument& doc) {
  json zones = json::array();
  for (const Zone& z : doc.zones) {
    // position_bytes is derived and not stored in Zone: start sector 131072 with 512-byte sectors
    // gives 67108864.
    zones.push_back({{"index", z.index},
                     {"start_sector", z.start_sector},
                     {"position", z.position},
                     {"position_bytes", z.start_sector * doc.drive.sector_size},
                     {"read_mbs", OrNull(z.read_mbs)},
                     {"write_mbs", OrNull(z.write_mbs)}});
  }
  const DriveIdentity& d = doc.drive;
  // Some keys differ from the field names (cpu_utilization_percent, blocks_per_zone, log,
  // span_sectors), and FromJson reads the same keys back. rotational -1 is written as null, any
  // positive value as true and 0 as false.
  json j = {
      {"rotamark_version", doc.version},
      {"date_time", doc.context.date_time},
      {"host", {{"name", doc.context.host_name}, {"system", doc.context.system}}},
      {"drive",
       {{"path", d.path},
        {"name", d.name},
        {"model", TextOrNull(d.model)},
        {"serial", TextOrNull(d.serial)},
        {"connection", TextOrNull(d.connection)},
        {"rotational", d.rotational < 0 ? json(nullptr) : json(d.rotational > 0)},
        {"size_bytes", d.SizeBytes()},
        {"sector_count", d.sector_count},
        {"sector_size", d.sector_size},
        {"partition_info", d.partition_info},
        {"removable", d.removable},
        {"writable", d.writable}}},
      {"options",
       {{"write", doc.write},
        {"size_check", doc.size_check},
        {"osc", doc.osc},
        {"osc_passes", doc.osc_passes}}},
      {"outcome", doc.outcome},
      {"error", doc.error},
      {"write_refused", doc.write_refused.empty() ? json(nullptr) : json(doc.write_refused)},
      {"access_time_ms", OrNull(doc.access_time_ms)},
      {"burst_mbs", OrNull(doc.burst_mbs)},
      {"burst_measured_mbs", OrNull(doc.burst_measured_mbs)},
      {"cpu_utilization_percent", OrNull(doc.cpu_percent)},
      {"span_sectors", doc.span},
      {"zone_sectors", doc.zone_sectors},
      {"block_sectors", doc.block_sectors},
      {"blocks_per_zone", doc.reps},
      {"zones", zones},
      {"log", doc.log_path},
  };
  // access_distribution is always present, as null when there is no distribution, while passes is
  // written only for oscilloscope runs.
  if (doc.access) {
    const AccessDistribution& a = *doc.access;
    json samples = json::array();
    for (const AccessSample& s : a.samples) samples.push_back({{"sector", s.sector}, {"ms", s.ms}});
    j["access_distribution"] = {{"min_ms", a.min_ms}, {"median_ms", a.median_ms},
                                {"p90_ms", a.p90_ms}, {"p99_ms", a.p99_ms},
                                {"max_ms", a.max_ms}, {"samples", samples}};
  } else {
    j["access_distribution"] = nullptr;
  }
  if (doc.osc) {
    json passes = json::array();
    for (const Pass& p : doc.passes)
      passes.push_back({{"read_mbs", Speeds(p.read_mbs)}, {"write_mbs", Speeds(p.write_mbs)}});
    j["passes"] = passes;
  }
  return j;
}

std::string DocumentText(const RunDocument& doc) {
  // The false argument keeps non-ASCII characters as they are instead of escaping them, and
  // error_handler_t::replace keeps dump from throwing on bad UTF-8.
  return ToJson(doc).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<RunDocument> FromJson(const json& j, std::string* why) {
  Reader r(why);
  if (!j.is_object()) {
    r.Fail("not a JSON object");
    return std::nullopt;
  }
  RunDocument doc;
  r.Text(j, "rotamark_version", doc.version, true);
  if (!r.Ok()) return std::nullopt;  // not a document of this program
  r.Text(j, "date_time", doc.context.date_time, false);
  // A host that is missing or not an object is ignored rather than refused.
  if (const json* host = r.Field(j, "host", false, ""); host != nullptr && host->is_object()) {
    r.Text(*host, "name", doc.context.host_name, false, "host.");
    r.Text(*host, "system", doc.context.system, false, "host.");
  }

  const json* drive = r.Field(j, "drive", true, "");
  // Field has already recorded the failure when drive is missing.
  if (drive == nullptr) return std::nullopt;
  if (!drive->is_object()) {
    r.Fail("drive is not an object");
    return std::nullopt;
  }
  DriveIdentity& d = doc.drive;
  r.Text(*drive, "path", d.path, true, "drive.");
  r.Text(*drive, "name", d.name, false, "drive.");
  r.Text(*drive, "model", d.model, false, "drive.");
  r.Text(*drive, "serial", d.serial, false, "drive.");
  r.Text(*drive, "connection", d.connection, false, "drive.");
  // Only true, false or null are accepted. Null or a missing key leaves rotational at -1.
  if (const json* rot = r.Field(*drive, "rotational", false, "drive.");
      rot != nullptr && !rot->is_null()) {
    if (rot->is_boolean()) {
      d.rotational = rot->get<bool>() ? 1 : 0;
    } else {
      r.Fail("drive.rotational is not true, false or null");
    }
  }
  r.Integer(*drive, "sector_count", d.sector_count, true, "drive.");
  r.Integer(*drive, "sector_size", d.sector_size, true, "drive.");
  r.Text(*drive, "partition_info", d.partition_info, false, "drive.");
  r.Flag(*drive, "removable", d.removable, "drive.");
  r.Flag(*drive, "writable", d.writable, "drive.");
  // size_bytes is only checked, never stored: 1000 sectors of 512 bytes must say 512000. The
  // comparison runs only while Ok(), so it never compares against a field that failed to read.
  int64_t size_bytes = 0;
  r.Integer(*drive, "size_bytes", size_bytes, true, "drive.");
  if (r.Ok() && size_bytes != d.SizeBytes())
    r.Fail("drive.size_bytes is not sector_count times sector_size");

  // Options that are missing or not an object leave every option at its default.
  if (const json* o = r.Field(j, "options", false, ""); o != nullptr && o->is_object()) {
    r.Flag(*o, "write", doc.write, "options.");
    r.Flag(*o, "size_check", doc.size_check, "options.");
    r.Flag(*o, "osc", doc.osc, "options.");
    r.Integer(*o, "osc_passes", doc.osc_passes, false, "options.");
  }
  r.Text(j, "outcome", doc.outcome, true);
  // The outcome must be one of the three values ToJson's writers use; any other text refuses the
  // document.
  if (r.Ok() && doc.outcome != "completed" && doc.outcome != "cancelled" && doc.outcome != "failed")
    r.Fail("outcome \"" + doc.outcome + "\" is none of completed, cancelled, failed");
  // error is taken as whatever JSON it holds, with no type check.
  if (const json* e = r.Field(j, "error", false, ""); e != nullptr) doc.error = *e;
  r.Text(j, "write_refused", doc.write_refused, false);
  r.Number(j, "access_time_ms", doc.access_time_ms);
  r.Number(j, "burst_mbs", doc.burst_mbs);
  r.Number(j, "burst_measured_mbs", doc.burst_measured_mbs);
  r.Number(j, "cpu_utilization_percent", doc.cpu_percent);
  r.Integer(j, "span_sectors", doc.span, false);
  r.Integer(j, "zone_sectors", doc.zone_sectors, false);
  r.Integer(j, "block_sectors", doc.block_sectors, false);
  r.Integer(j, "blocks_per_zone", doc.reps, false);
  r.Text(j, "log", doc.log_path, false);

  // A statistic that is missing or null keeps its 0 default. Each sample needs a sector, and its
  // ms may be absent.
  if (const json* a = r.Field(j, "access_distribution", false, ""); a != nullptr && !a->is_null()) {
    if (!a->is_object()) {
      r.Fail("access_distribution is not an object");
      return std::nullopt;
    }
    AccessDistribution dist;
    const std::string w = "access_distribution.";
    auto stat = [&](const char* key, double& out) {
      std::optional<double> v;
      r.Number(*a, key, v, w);
      if (v) out = *v;
    };
    stat("min_ms", dist.min_ms);
    stat("median_ms", dist.median_ms);
    stat("p90_ms", dist.p90_ms);
    stat("p99_ms", dist.p99_ms);
    stat("max_ms", dist.max_ms);
    if (const json* s = r.Field(*a, "samples", false, w); s != nullptr) {
      if (!s->is_array()) {
        r.Fail(w + "samples is not a list");
        return std::nullopt;
      }
      for (const json& e : *s) {
        if (!e.is_object()) {
          r.Fail(w + "samples holds something else than a sample");
          return std::nullopt;
        }
        AccessSample sample;
        r.Integer(e, "sector", sample.sector, true, w + "samples[].");
        std::optional<double> ms;
        r.Number(e, "ms", ms, w + "samples[].");
        if (ms) sample.ms = *ms;
        dist.samples.push_back(sample);
      }
    }
    doc.access = std::move(dist);
  }

  // zones is required, and an empty list is accepted.
  const json* zones = r.Field(j, "zones", true, "");
  if (zones == nullptr) return std::nullopt;
  if (!zones->is_array()) {
    r.Fail("zones is not a list");
    return std::nullopt;
  }
  for (const json& z : *zones) {
    if (!z.is_object()) {
      r.Fail("zones holds something else than a zone");
      return std::nullopt;
    }
    Zone zone;
    r.Integer(z, "index", zone.index, true, "zones[].");
    r.Integer(z, "start_sector", zone.start_sector, true, "zones[].");
    r.Text(z, "position", zone.position, false, "zones[].");
    r.Number(z, "read_mbs", zone.read_mbs, "zones[].");
    r.Number(z, "write_mbs", zone.write_mbs, "zones[].");
    // Zones must come numbered from 1 in list order: the first must have index 1, the second 2,
    // and so on.
    if (r.Ok() && (zone.index != static_cast<int>(doc.zones.size()) + 1))
      r.Fail("zones are not numbered 1, 2, 3...");
    // A sector_count of 0 skips this bounds check. With 1000 sectors, a zone starting at sector
    // 1000 is refused.
    if (r.Ok() && zone.start_sector >= d.sector_count && d.sector_count > 0)
      r.Fail("zone " + std::to_string(zone.index) + " starts beyond the drive");
    // Reading stops at the first bad zone, so no half-read zone is kept.
    if (!r.Ok()) return std::nullopt;
    doc.zones.push_back(std::move(zone));
  }

  // Passes are read whether or not options.osc is set, and their length is not checked against the
  // zones.
  if (const json* passes = r.Field(j, "passes", false, ""); passes != nullptr) {
    if (!passes->is_array()) {
      r.Fail("passes is not a list");
      return std::nullopt;
    }
    for (const json& p : *passes) {
      if (!p.is_object()) {
        r.Fail("passes holds something else than a pass");
        return std::nullopt;
      }
      Pass pass;
      r.Speeds(p, "read_mbs", pass.read_mbs, "passes[].");
      r.Speeds(p, "write_mbs", pass.write_mbs, "passes[].");
      doc.passes.push_back(std::move(pass));
    }
  }
  // This catches failures in optional fields that did not stop reading along the way.
  if (!r.Ok()) return std::nullopt;
  return doc;
}

}  // namespace rm::results
