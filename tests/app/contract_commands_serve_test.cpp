// Every command of the contract answers through serve mode: a command whose body was dropped
// from the command table, or never listed there, has no row and is answered as unknown, which
// fails here by name. Whatever else a call answers (a result, or a refusal of the empty
// arguments) shows that its body is there.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/serve_harness.h"

namespace vellora {
namespace {

using nlohmann::json;
using test::ServeProcess;

// A value of the argument's type that its reader takes, so the call reaches the body.
json plausible(const json& arg) {
  static const json by_type = {{"text", ""},
                               {"texts", json::array()},
                               {"integer", 0},
                               {"unsigned", 0},
                               {"boolean", false},
                               {"record", json::object()},
                               {"records", json::array()},
                               {"items", json::array()},
                               {"textObject", json::object()}};
  const std::string type = arg.at("type");
  if (type == "choice") return arg.at("choices").at(0);
  return by_type.at(type);
}

TEST(ContractCommands, EveryCommandHasABodyThatAnswers) {
  std::ifstream in(std::string(VELLORA_SOURCE_DIR) + "/contract/commands.json");
  ASSERT_TRUE(in) << "contract/commands.json";
  const json contract = json::parse(in);
  ServeProcess app;
  for (const json& section : contract.at("sections")) {
    for (const json& command : section.at("commands")) {
      const std::string name = command.at("name");
      json args = json::object();
      for (const json& arg : command.value("args", json::array())) {
        if (!arg.value("optional", false)) args[arg.at("key").get<std::string>()] = plausible(arg);
      }
      auto r = app.invoke(name, args);
      SCOPED_TRACE(name + " " + args.dump() + " answered " + std::to_string(r.status) + " " + r.body);
      ASSERT_TRUE(r.status == 200 || r.status == 400);
      if (r.status == 400) {
        const std::string said = r.json().get<std::string>();
        EXPECT_NE(said, "Command " + name + " not found");
      }
    }
  }
}

}  // namespace
}  // namespace vellora
