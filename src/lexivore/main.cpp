#include "lexivore/commandline_handler.h"

int main(int argc, char** argv) {
    if (auto code = lexivore::handle_app_commandline_args(argc, argv)) return *code;
    return 0;
}
