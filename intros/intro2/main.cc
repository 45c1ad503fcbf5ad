#include "intros/intro2/intro2.h"
#include "pc/pc.h"

int main(int argc, char** argv) {
  pc::PcStartup(argc, argv);
  intro2::RunIntro();
}
