// kadex-cli estimate: the run time of a program file on a machine, as the
// editor's command information computes it, without the dialog. Prints the
// total; with --line N the dialog of line N (title, description lines, the
// spindle, feed and pause fields, the warning icons); with --profile the time
// of every line that takes time and the time at its end. --json gives the same
// as one object. Exit 1 when the program does not translate or the run stops
// with an error (the texts are printed), 2 for a usage error or an unreadable
// file.
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>

#include "Cli.h"
#include "MachineSelect.h"
#include "ProgramInput.h"
#include "estimate/EstimateProgram.h"
#include "platform/Text.h"

namespace kadex::cli {
namespace {

constexpr const char* kFieldNames[CommandInfo::kFieldCount] = {"spindleRpm", "spindleSurface", "feedPerRev",
                                                               "feedPerMin", "feedPerSec",     "pause"};

std::string seconds(double t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.3f", t);
  return buf;
}

std::vector<int> warningsOf(const CommandInfo& info) {
  std::vector<int> w;
  if (info.limitWarning) w.push_back(1);
  if (info.noUniformWarning) w.push_back(2);
  return w;
}

nlohmann::ordered_json lineJson(const CommandInfo& info) {
  nlohmann::ordered_json j;
  j["number"] = info.line;
  j["time_s"] = info.time_s;
  j["end_s"] = info.end_s;
  j["title"] = toUtf8(info.title);
  nlohmann::ordered_json description = nlohmann::ordered_json::array();
  for (const auto& d : info.description) description.push_back(toUtf8(d));
  j["description"] = description;
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  nlohmann::ordered_json bold = nlohmann::ordered_json::array();
  for (int f = 0; f < CommandInfo::kFieldCount; ++f) {
    fields[kFieldNames[f]] = toUtf8(info.fields[size_t(f)]);
    if (info.bold[size_t(f)]) bold.push_back(kFieldNames[f]);
  }
  j["fields"] = fields;
  j["bold"] = bold;
  j["warnings"] = warningsOf(info);
  j["removed"] = info.removed;
  return j;
}

// A field as the dialog shows it; a bold one between asterisks.
std::string fieldText(const CommandInfo& info, CommandInfo::Field f) {
  const std::string text = toUtf8(info.fields[size_t(f)]);
  if (text.empty()) return "-";
  return info.bold[size_t(f)] ? "*" + text + "*" : text;
}

void printLine(std::ostream& out, const CommandInfo& info) {
  out << "line " << info.line << ": " << toUtf8(info.title) << "\n";
  for (const auto& d : info.description) out << "  " << toUtf8(d) << "\n";
  if (info.removed) return;
  out << "Шпиндель: " << fieldText(info, CommandInfo::kSpindleRpm) << "; "
      << fieldText(info, CommandInfo::kSpindleSurface) << "\n";
  out << "Подача: " << fieldText(info, CommandInfo::kFeedPerRev) << "; " << fieldText(info, CommandInfo::kFeedPerMin)
      << "; " << fieldText(info, CommandInfo::kFeedPerSec) << "\n";
  out << "Пауза: " << fieldText(info, CommandInfo::kPause) << "\n";
  for (int w : warningsOf(info)) out << "warning " << w << "\n";
}

int cmdEstimate(CliContext& ctx) {
  const bool profile = takeFlag(ctx.args, "--profile");
  bool missing = false;
  const std::optional<std::string> lineArg = takeOption(ctx.args, "--line", &missing);
  if (missing) {
    ctx.err << "kadex-cli estimate: --line needs a line number\n";
    return kExitUsage;
  }
  int line = 0;
  if (lineArg) {
    const char* b = lineArg->data();
    const char* e = b + lineArg->size();
    auto [p, ec] = std::from_chars(b, e, line);
    if (ec != std::errc() || p != e || line < 1) {
      ctx.err << "kadex-cli estimate: --line needs a line number from 1, not '" << *lineArg << "'\n";
      return kExitUsage;
    }
  }
  MachineRecord machine;
  if (int rc = selectMachine(ctx, machine); rc != kExitOk) return rc;
  ProgramBuffer text;
  if (int rc = loadProgramArgument(ctx, "estimate", text); rc != kExitOk) return rc;

  // The tool library of the operator's settings, when present.
  const Settings settings = operatorSettings(ctx);
  const ToolLibrary& library = settings.tools.of(machine.kind());

  const ProgramEstimate e = estimateProgram(text, machine, library, {.selectedLine = line, .profile = profile});
  const EstimateResult& r = e.result;
  const bool failed = e.failure != ProgramEstimate::Failure::None;

  if (ctx.json) {
    nlohmann::ordered_json j;
    if (failed) {
      j["failure"] = e.failure == ProgramEstimate::Failure::Translation ? "translation" : "run";
      nlohmann::ordered_json errors = nlohmann::ordered_json::array();
      for (const auto& t : r.errorTexts) errors.push_back(toUtf8(t));
      j["errors"] = errors;
      j["errorLine"] = r.errorLine;
    } else {
      j["total_s"] = r.total_s;
      j["total"] = toUtf8(formatRunTime(r.total_s));
      if (line != 0) j["line"] = r.info ? lineJson(*r.info) : nlohmann::ordered_json();
      if (profile) {
        nlohmann::ordered_json lines = nlohmann::ordered_json::array();
        for (const LineTime& l : r.profile) lines.push_back({l.line, l.time_s, l.end_s});
        j["lines"] = lines;
      }
    }
    ctx.out << j.dump() << "\n";
    return failed ? kExitRefused : kExitOk;
  }

  if (failed) {
    for (const auto& t : r.errorTexts) ctx.out << toUtf8(t) << "\n";
    if (e.failure == ProgramEstimate::Failure::Run) ctx.out << "line " << r.errorLine << "\n";
    return kExitRefused;
  }
  ctx.out << "total: " << toUtf8(formatRunTime(r.total_s)) << " (" << seconds(r.total_s) << " s)\n";
  if (line != 0) {
    if (r.info)
      printLine(ctx.out, *r.info);
    else
      ctx.out << "line " << line << ": no commands\n";
  }
  if (profile)
    for (const LineTime& l : r.profile)
      ctx.out << "line " << l.line << ": " << seconds(l.time_s) << " s, end " << seconds(l.end_s) << " s\n";
  return kExitOk;
}

}  // namespace

KADEX_CLI_COMMAND("estimate",
                  "estimate (--model NAME | --machine NAME) [--line N] [--profile] [--json] FILE  run time of a "
                  "program, command information of a line",
                  cmdEstimate);

}  // namespace kadex::cli
