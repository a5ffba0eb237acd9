// Where the cloud services and download hosts are reached: https in production. Test builds may
// point a service at a loopback server (LEXIVORE_TEST_CLOUD_ENDPOINT_<NAME>), nothing else.
#pragma once

#include <string>

namespace lexivore::ocr_engines {

struct CloudEndpoints {
    std::string baidu = "https://aip.baidubce.com";
    std::string vivo_gateway = "https://api-ai.vivo.com.cn";
    std::string nvdacn_signing = "https://www.nvdacn.com";
    // The project's raw-file host: the packaged engine, Pandoc, their versions and digests.
    std::string project_files = "https://raw.githubusercontent.com";
    // The host of the published Tesseract model sets.
    std::string tesseract_models = "https://raw.githubusercontent.com";
};

// The production record with each test override applied; read afresh on every call, so that a
// test may move a service between its cases.
CloudEndpoints cloud_endpoints();

}  // namespace lexivore::ocr_engines
