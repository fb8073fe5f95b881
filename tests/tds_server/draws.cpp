/*
 * Loads draws from a tab-separated file and orders them newest first by issue. read_draws_file
 * turns each non-empty line into a Draw. compare_issues ranks two issues numerically when both are
 * all digits. newest_first sorts with that ranking and keeps the first count.
 */
#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "tds_server.h"

namespace velmora::tds {

namespace {

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view without_leading_zeros(const std::string& s) {
  const auto first = s.find_first_not_of('0');
  return first == std::string::npos ? std::string_view{} : std::string_view{s}.substr(first);
}

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

std::vector<Draw> read_draws_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read draws file " + path.string());
  std::vector<Draw> draws;
  std::string line;
  while (std::getline(in, line)) {
    // Drops the CR that CRLF line ends leave behind, so a line holding only CRLF is skipped as
    // empty too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    Draw d;
    const auto tab = line.find('\t');
    d.issue = line.substr(0, tab);
    // A line without a tab leaves text unset, and put_draws sends an unset text as NULL.
    if (tab != std::string::npos) d.text = line.substr(tab + 1);
    draws.push_back(std::move(d));
  }
  if (in.bad()) throw std::runtime_error("error reading draws file " + path.string());
  return draws;
}

int compare_issues(const std::string& a, const std::string& b) {
  const bool na = all_digits(a);
  const bool nb = all_digits(b);
  // An issue made only of digits ranks above any other issue, so "10" compares greater than "abc".
  if (na != nb) return na ? 1 : -1;
  if (na) {
    const auto da = without_leading_zeros(a);
    const auto db = without_leading_zeros(b);
    // With leading zeros gone, a shorter digit string is the smaller number: "0099" against "100"
    // compares 2 digits to 3 and gives -1.
    if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
    if (const int c = da.compare(db); c != 0) return sign(c);
  }
  // Equal numbers written differently ("01", "1") or two non-numbers:
  // fall back to the plain text so the order stays deterministic.
  return sign(a.compare(b));
}

std::vector<Draw> newest_first(std::vector<Draw> draws, std::size_t count) {
  // stable_sort keeps issues that compare equal in their input order.
  std::stable_sort(draws.begin(), draws.end(), [](const Draw& x, const Draw& y) {
    return compare_issues(x.issue, y.issue) > 0;
  });
  if (draws.size() > count) draws.resize(count);
  return draws;
}

}  // namespace velmora::tds
