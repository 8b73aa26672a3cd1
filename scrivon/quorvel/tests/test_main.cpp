/*
 * Runs all the linked GoogleTest cases after pointing the parser at the quorvel program of the
 * installation tree.
 */
#include <gtest/gtest.h>

#include "quorvel/bib.h"
#include "quorvel_tests.h"
#include "testsupport.h"

std::string QuorvelProgram() { return testsupport::InstallationTree() + "/bin/quorvel"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  quorvel::Set_Parser_Program(QuorvelProgram());
  return RUN_ALL_TESTS();
}
