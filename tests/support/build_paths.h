#pragma once

#include <string>

namespace corvyn::testing {

// Where this build put its programs and where the sources are. They are compiled into one small
// generated file, so no other compile names a folder of this checkout and a clone elsewhere
// reuses the compiler cache.
std::string source_dir();
std::string test_helper_dir();
std::string program_path();
std::string testhost_program();
std::string fake_player_program();
std::string restart_helper_program();

}  // namespace corvyn::testing
