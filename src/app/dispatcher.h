// The command side of the page contract: matches a call's name, reads its arguments and runs
// the command at once ("main" commands) or as a task of its own.
#pragma once

#include "app/command_error.h"
#include "app/json.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmor {

struct AppState;
class TaskRunner;
class WindowHost;
class LinkOpener;

// What a call answers: a result, a CommandError, or the shell's own invalid-argument failure
// (not a CommandError; the page receives its text).
struct CommandReply {
  enum class Kind { Ok, Failed, InvalidArgument };
  Kind kind = Kind::Ok;
  Json value;        // Ok: the result; Failed: command_error_to_json of the error
  std::string text;  // InvalidArgument: the failure text

  static CommandReply ok(Json value);
  static CommandReply failed(const CommandError& error);
  static CommandReply invalid_argument(std::string text);
};

// Delivers the reply to the page. The dispatcher calls it exactly once per call, from the main
// thread ("main" commands) or a worker thread (tasks).
using Responder = std::function<void(CommandReply)>;

struct CommandCall {
  std::string name;
  Json args;  // the argument object (anything else reads as an empty object)
  Responder respond;
};

// Everything a command may use besides its arguments. None of it comes from the page.
struct CommandEnv {
  std::shared_ptr<AppState> state;
  WindowHost* host = nullptr;
  LinkOpener* opener = nullptr;
  TaskRunner* tasks = nullptr;
};

// Returns false when the name is not one of the 18 commands; the shell then answers its own
// not-found failure and nothing of the program runs.
bool dispatch_command(const CommandEnv& env, CommandCall call);

namespace detail {
enum class Runs { Main, Task };
using CommandBody = CommandReply (*)(const CommandEnv& env, const Json& args);
struct CommandEntry {
  std::string_view name;
  Runs runs;
  CommandBody body;
};
// dispatch_command over another table, so tests can reach the answering machinery with bodies
// of their own (one that throws, one that blocks).
bool dispatch_with(std::span<const CommandEntry> table, const CommandEnv& env, CommandCall call);
}  // namespace detail

// Reads a call's arguments by key with the strict JSON rules. The first failure is kept as the
// invalid-argument text, which names the key, the command and the conversion error.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const Json& args) : command_(command), args_(args) {}

  template <class T>
  bool get(std::string_view key, T& out) {
    if (failure_) return false;
    const Json* value = find(key);
    if (value == nullptr) {
      fail(key, "missing required key " + std::string(key));
      return false;
    }
    if (auto err = read_json_value(*value, out)) {
      fail(key, err->text);
      return false;
    }
    return true;
  }

  bool failed() const { return failure_.has_value(); }
  const std::string& failure() const { return *failure_; }

 private:
  const Json* find(std::string_view key) const;
  void fail(std::string_view key, const std::string& why);

  std::string_view command_;
  const Json& args_;
  std::optional<std::string> failure_;
};

}  // namespace quillmor
