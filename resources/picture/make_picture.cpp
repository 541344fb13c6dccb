// Writes the blank path picture "Kadex.bmp" (1000 × 1000, 24 bits, black)
// that a simulated machine draws its path into: the model machine only
// rewrites the pixels of a picture that already exists.
//   make_picture <output file>
#include <cstdio>
#include <fstream>

#include "model/ModelFiles.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_picture <output file>\n");
    return 2;
  }
  const auto bytes = kadex::blankPathPicture();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return out ? 0 : 1;
}
