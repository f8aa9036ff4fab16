// Writing metric families as exposition text and as an operator's listing.
#include "base/metric_families.h"

#include <fmt/format.h>

#include <cmath>

namespace korvex {
namespace {

// The exposition format gives le bounds and _sum in seconds, so nanoseconds are divided here:
// 250'000 ns becomes 0.00025.
double Seconds(uint64_t ns) { return static_cast<double>(ns) / 1e9; }

// Shortest text that reads back as the same number; integers without a point.
std::string Number(double value) {
  // fmt would write these as "inf" and "nan", so they are spelled out in the exposition format's
  // own form.
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (std::isnan(value)) return "NaN";
  return fmt::format("{}", value);
}

std::string_view TypeName(MetricType type) {
  switch (type) {
    case MetricType::Counter:
      return "counter";
    case MetricType::Gauge:
      return "gauge";
    case MetricType::Histogram:
      return "histogram";
  }
  // Reached only for a value outside the three enumerators, since the switch has no default.
  return "untyped";
}

// HELP text escapes only backslash and line feed.
std::string EscapeHelp(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// An unlabelled sample is written as "name 3", not "name{} 3".
std::string Braced(const std::string& labels) { return labels.empty() ? std::string() : "{" + labels + "}"; }

// The comma goes in only when there are labels already: `op="x"` plus le gives
// `op="x",le="0.001"`, while no labels gives le alone.
std::string WithLabel(const std::string& labels, const std::string& extra) {
  return labels.empty() ? extra : labels + "," + extra;
}

void WriteHistogram(std::string& out, const std::string& name, const HistogramSample& h) {
  const Histogram::Reading& r = h.reading;
  // One line per finite bound, with the count up to and including it: the bound 1'000'000 ns is
  // written le="0.001".
  for (size_t i = 0; i < r.bounds.size; ++i) {
    out += fmt::format("{}_bucket{{{}}} {}\n", name,
                       WithLabel(h.labels, Label("le", Number(Seconds(r.bounds.upperNs[i])))), r.cumulative[i]);
  }
  // The +Inf bucket is r.count, which Read sets to the last cumulative entry, so it is never below
  // the finite buckets.
  out += fmt::format("{}_bucket{{{}}} {}\n", name, WithLabel(h.labels, Label("le", "+Inf")), r.count);
  out += fmt::format("{}_sum{} {}\n", name, Braced(h.labels), Number(Seconds(r.sumNs)));
  out += fmt::format("{}_count{} {}\n", name, Braced(h.labels), r.count);
}

// Rounds to hundredths of a millisecond: 1'234'567 ns / 1e4 = 123.4567, rounded to 123, / 1e2
// gives "1.23 ms".
std::string Milliseconds(uint64_t ns) { return Number(std::round(static_cast<double>(ns) / 1e4) / 1e2) + " ms"; }

// The bound of the bucket that holds the q-th share of the observations.
std::string QuantileBucket(const Histogram::Reading& r, double q) {
  // The rank of the wanted observation: q 0.5 with 7 observations gives ceil(3.5) = 4, and the
  // first bucket whose cumulative count reaches 4 names the bound. The result is a bucket bound,
  // not an interpolated value.
  const double wanted = std::ceil(q * static_cast<double>(r.count));
  for (size_t i = 0; i < r.bounds.size; ++i) {
    if (static_cast<double>(r.cumulative[i]) >= wanted) return "<= " + Milliseconds(r.bounds.upperNs[i]);
  }
  // When the rank is reached only in the +Inf bucket, the answer is "above the last bound". With
  // no bounds at all, there is nothing to name.
  return r.bounds.size == 0 ? "?" : "> " + Milliseconds(r.bounds.upperNs[r.bounds.size - 1]);
}

}  // namespace

// Escapes in the value: a"b becomes name="a\"b", and a line feed becomes the two characters \n.
std::string Label(std::string_view name, std::string_view value) {
  std::string out(name);
  out += "=\"";
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string ExpositionText(const std::vector<MetricFamily>& families) {
  std::string out;
  for (const MetricFamily& f : families) {
    // HELP and TYPE come first for each family, even one without samples. Plain samples are
    // written before histograms.
    out += fmt::format("# HELP {} {}\n# TYPE {} {}\n", f.name, EscapeHelp(f.help), f.name, TypeName(f.type));
    for (const MetricSample& s : f.samples) out += fmt::format("{}{} {}\n", f.name, Braced(s.labels), Number(s.value));
    for (const HistogramSample& h : f.histograms) WriteHistogram(out, f.name, h);
  }
  return out;
}

std::string OperatorText(const std::vector<MetricFamily>& families, double countedSeconds) {
  // The rate is the total over the counted seconds: 30 over 120 s gives " (15.0/min)". Under one
  // second, no rate is shown.
  const auto perMinute = [countedSeconds](double total) {
    return countedSeconds >= 1 ? fmt::format(" ({:.1f}/min)", total * 60 / countedSeconds) : std::string();
  };
  std::string out;
  for (const MetricFamily& f : families) {
    // A family with no samples is left out completely, heading included.
    if (f.samples.empty() && f.histograms.empty()) continue;
    out += fmt::format("{} ({})\n", f.help, f.name);
    for (const MetricSample& s : f.samples) {
      // Labels are left-justified in 40 columns, with "-" for none. Only counters get a rate;
      // gauges do not.
      std::string line = fmt::format("  {:<40} {}{}", s.labels.empty() ? "-" : s.labels, Number(s.value),
                                     f.type == MetricType::Counter ? perMinute(s.value) : std::string());
      // The note is padded so it starts at column 60. A line already 60 or longer gets a single
      // space instead.
      if (!s.note.empty()) line += fmt::format("{:<{}}{}", "", line.size() < 60 ? 60 - line.size() : 1, s.note);
      out += line + "\n";
    }
    for (const HistogramSample& h : f.histograms) {
      const Histogram::Reading& r = h.reading;
      std::string line = fmt::format("count {}{}", r.count, perMinute(static_cast<double>(r.count)));
      // Guards the division for the mean. Integer division truncates the sum per observation
      // before Milliseconds rounds it.
      if (r.count > 0) {
        line += fmt::format(", mean {}, median {}, p99 {}", Milliseconds(r.sumNs / r.count), QuantileBucket(r, 0.5),
                            QuantileBucket(r, 0.99));
      }
      out += fmt::format("  {:<40} {}\n", h.labels.empty() ? "-" : h.labels, line);
    }
  }
  return out;
}

}  // namespace korvex
