// `lexivore bookshelf`: the bookshelf window in a process of its own.
#pragma once

#include <functional>

#include "lexivore/command_line_args.h"

namespace lexivore::bookshelf::gui {

class BookshelfSubcommandHandler final : public BaseSubcommandHandler {
public:
    // `run_bookshelf_standalone` returns when the window's main loop ends.
    explicit BookshelfSubcommandHandler(std::function<void()> run_bookshelf_standalone)
        : run_(std::move(run_bookshelf_standalone)) {}

    std::string_view subcommand_name() const override { return "bookshelf"; }
    std::string_view class_name() const override { return "BookshelfSubcommandHandler"; }
    std::optional<int> handle_commandline_args(const DefaultCommandlineArgumentNamespace&) const override {
        run_();
        return 0;
    }

private:
    std::function<void()> run_;
};

}  // namespace lexivore::bookshelf::gui
