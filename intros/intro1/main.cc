#include "intros/intro1/intro1.h"
#include "pc/pc.h"

int main(int argc, char** argv) {
  pc::PcStartup(argc, argv);
  intro1::RunIntro();
}
