#pragma once
// The generated album projects the catalogue benchmarks list: number `p` is "project-p" of one
// of 300 clients, with six stages and five songs, every other one approved.

#include <string>

#include "core/records/project_meta.h"

namespace bench {

// The folder of album project `p`.
inline std::string album_folder(int p) {
  return "/library/Client " + std::to_string(p % 300) + "/Project " + std::to_string(p);
}

// The record of album project `p`.
inline vellora::ProjectMeta album_project(int p) {
  using vellora::unit_code;
  vellora::ProjectMeta meta;
  meta.id = "project-" + std::to_string(p);
  meta.name = "Project " + std::to_string(p);
  meta.client = "Client " + std::to_string(p % 300);
  meta.category = "Music";
  meta.kind = "Album";
  meta.template_id = "music-album";
  meta.unit_label = "Track";
  meta.sessions_folder = "Sessions";
  meta.stages = {"Writing", "Tracking", "Editing", "Mixing", "Mastering", "Approved"};
  for (int u = 0; u < 5; ++u) {
    meta.units.push_back({unit_code("digits", static_cast<uint64_t>(u + 1)), "Song " + std::to_string(u),
                          u % 2 ? "Approved" : "Mixing",
                          unit_code("digits", static_cast<uint64_t>(u + 1)) + " Song"});
  }
  meta.created_at = "2025-01-01T00:00:00+00:00";
  return meta;
}

}  // namespace bench
