// quorvel-parser: the editor's parser child alone ("--parse-child FD NAME [OFFSET LENGTH LINE]",
// quorvel/parser.h), without the GUI library and without the suite's shared cache: a child that
// starts in a few milliseconds, several of which parse the pieces of a large file at once.  The
// editor uses it when it stands beside the program, else the program itself.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quorvel/parser.h"

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "-h") == 0) {
    printf("usage: quorvel-parser %s FD NAME [OFFSET LENGTH LINE]\n"
           "  the bibliography editor's parser child: the .bib bytes on standard input, records to FD\n",
           quorvel::kParseChildOption);
    return 0;
  }
  if (argc < 4 || strcmp(argv[1], quorvel::kParseChildOption) != 0) return 2;
  if (argc >= 7)
    _exit(quorvel::Parse_Child(atoi(argv[2]), argv[3], strtoull(argv[4], nullptr, 10), strtoull(argv[5], nullptr, 10), atoi(argv[6])));
  _exit(quorvel::Parse_Child(atoi(argv[2]), argv[3]));
}
