// The tillora executable: hands control to run_app and exits with its code.
#include "shell/run_app.h"

int main(int argc, char** argv) { return till::shell::run_app(argc, argv); }
