// Figures as families of samples, and the two ways they are written out: the
// Prometheus text exposition format for a scraper, and a short listing for an
// operator without a dashboard. Label values come from fixed sets chosen by
// the caller; they are escaped here all the same.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/service_stats.h"

namespace korvex {

enum class MetricType { Counter, Gauge, Histogram };

struct MetricSample {
  std::string labels;  // `name="value"` pairs joined by ","; empty for none
  double value = 0;
  std::string note;  // what the label stands for, shown in the operator's listing
};

struct HistogramSample {
  std::string labels;
  Histogram::Reading reading;
};

struct MetricFamily {
  std::string name;  // a counter's name ends in _total
  std::string help;
  MetricType type = MetricType::Gauge;
  std::vector<MetricSample> samples;        // counters and gauges
  std::vector<HistogramSample> histograms;  // histograms
};

// `name="value"` with backslash, double quote and line feed escaped.
std::string Label(std::string_view name, std::string_view value);

// # HELP, # TYPE and the samples of every family, in order; histograms as
// _bucket (cumulative, le in seconds, +Inf last), _sum (seconds) and _count.
std::string ExpositionText(const std::vector<MetricFamily>& families);

// One heading per family (its help and name), then one line per sample;
// a histogram line gives the count, the mean and the buckets that hold the
// median and the 99th percentile, a sample with a note ends with it. With the
// seconds the figures were counted over, every counter and histogram count
// also shows its rate per minute.
std::string OperatorText(const std::vector<MetricFamily>& families, double countedSeconds = 0);

}  // namespace korvex
