// ZNR: removes files from a collection of diskettes with the help of the
// diskette catalog, and has the catalog program re-catalog each diskette.
#include "app/run/run_sequence.h"

int main(int argc, char** argv) {
  znr::StartHostLayers(argc, argv);
  znr::RunZnr();
}
