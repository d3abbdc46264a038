#pragma once
// The start of a program that decodes images (ornivo, ornivo-align,
// ornivo-diff, the fuzz targets): the decoders get the pixel budget of this
// machine and a private scratch folder.

namespace ornivo::platform {

// Call first thing in main(), before any other thread starts. Unless the
// environment already names a pixel limit, the budget for this machine's
// memory is put in the environment (OPENCV_IO_MAX_IMAGE_PIXELS) and is the one
// the decoders use. They read that limit once, as their library loads, before
// main(); the file that defines this function also answers that read (see
// posix/decoding_start.cpp), and calling it is what links that answer into the
// program. Should the decoders have read the limit some other way, the
// program starts over with the budget in its environment (same pid, same
// arguments). Then makes the decoders' scratch folder. A limit in the
// environment that the decoders could not read ends the program with exit
// status 2 and a message on standard error.
void prepare_decoding(char** argv);

}  // namespace ornivo::platform
