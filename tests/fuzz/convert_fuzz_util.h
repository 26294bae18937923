#pragma once
// What every conversion fuzz target checks of a project a reader produced: the REAPER
// writer writes it or refuses a path with a line break, and the DAWproject document built
// from it reads back as XML.

#include "core/base/error.h"
#include "core/convert/dawproject.h"
#include "core/convert/reaper_writer.h"
#include "core/formats/xml_tree.h"

namespace vellora::fuzz {

inline void write_both(const ConvertedProject& project) {
  try {
    (void)write_reaper_project(project, 0);
  } catch (const Error&) {
  }
  (void)read_xml_tree(build_dawproject_xml(project, false).xml);
}

}  // namespace vellora::fuzz
