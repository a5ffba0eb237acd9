// A JSON document fetched over HTTP and validated into a record.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "lexivore/errors.h"

namespace lexivore::http_tools {

// How to check and convert the JSON value; `validate` throws on data it does not accept.
template <class Record>
struct JsonModel {
    std::string name;
    std::function<Record(const nlohmann::json&)> validate;

    // The record's own from_json (nlohmann's conversion), which throws on missing or mistyped
    // fields.
    static JsonModel from_json(std::string name) {
        return {std::move(name), [](const nlohmann::json& data) { return data.get<Record>(); }};
    }
};

namespace json_detail {
// GET and parse: ConnectionError "Failed to get url {url}", or ValueError for a body that is
// not JSON.
nlohmann::json fetch_json(const std::string& url);
// Logs the validation errors and raises the ValueError naming the data and the model.
[[noreturn]] void reject(const std::string& url, const std::string& model, const nlohmann::json& data,
                         const std::exception& why);
}  // namespace json_detail

template <class Record>
class RemoteJsonResource {
public:
    RemoteJsonResource(std::string url, JsonModel<Record> model)
        : url_(std::move(url)), model_(std::move(model)) {}

    Record get() const {
        const nlohmann::json data = json_detail::fetch_json(url_);
        try {
            return model_.validate(data);
        } catch (const std::exception& e) {
            json_detail::reject(url_, model_.name, data, e);
        }
    }

    const std::string& url() const { return url_; }

private:
    std::string url_;
    JsonModel<Record> model_;
};

}  // namespace lexivore::http_tools
