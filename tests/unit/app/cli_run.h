// Runs quarvel-cli commands in-process for the tests, capturing what they print.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"

namespace quarvel {

struct TCliRun {
  int Code;
  std::string Out;
  std::string Err;
};

inline TCliRun RunCli(std::vector<std::string> args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = CliMain(std::move(args));
  std::fflush(stdout);
  TCliRun run{code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  return run;
}

}  // namespace quarvel
