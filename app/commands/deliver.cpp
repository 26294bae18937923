#include "app/commands/deliver.h"

namespace vellora {

Json deliver_info_json(const Mp3Info& info) {
  Json out = Json::object();
  out["mp3"] = info.available;
  out["lame"] = info.version ? Json(*info.version) : Json(nullptr);
  return out;
}

Json deliver_info_command(CommandContext&) {
  return deliver_info_json(mp3_info(load_lame()));
}

}  // namespace vellora
