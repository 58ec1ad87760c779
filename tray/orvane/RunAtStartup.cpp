/*
 * Keeps the tray program's stored values through CRegistry: the log-on entry under RUN, and the
 * share application, home page and program location under MAKER. Each function opens the key, does
 * its work and closes it, with no state shared between calls.
 */
#include "RunAtStartup.h"

#include "orvane/platform/Registry.h"

const char* const REGISTRY_PRODUCT = "Orvane";
const char* const REGISTRY_COMPANY = "Kestrova";

namespace {

const char* const RUN_VALUE = "Orvane";
// Passed to Read as the default, so getting it back means that the value is absent; an empty
// stored value still counts as present.
const char* const NO_RESULT = "__no_result_found";

}  // namespace

void SetRunAtStartup(bool enable, const std::string& programFolder)
{
    CRegistry key;
    key.Open(CRegistry::RUN, REGISTRY_PRODUCT, REGISTRY_COMPANY);
    if (enable)
        key.Write(RUN_VALUE,
                  CRegistry::quoteExecArgument(programFolder + "/launcher") + " /nobrowser");
    else
        key.Delete(RUN_VALUE);
    key.Close();
}

bool GetRunAtStartup()
{
    CRegistry key;
    key.Open(CRegistry::RUN, REGISTRY_PRODUCT, REGISTRY_COMPANY);
    std::string text;
    key.Read(RUN_VALUE, text, NO_RESULT);
    key.Close();
    return text != NO_RESULT;
}

void CheckShareApp(const std::string& found)
{
    CRegistry key;
    key.Open(CRegistry::MAKER, REGISTRY_PRODUCT, REGISTRY_COMPANY);
    std::string stored;
    // Looked up before any write, so that "none" cannot replace the name of an application stored
    // earlier.
    const bool replaceable = !key.Read("ShareApp", stored, "") || stored == "none";
    if (found != "none")
        key.Write("ShareApp", found);
    else if (replaceable)
        key.Write("ShareApp", "none");
    key.Close();
}

void WriteLocation(const std::string& homePageURL, const std::string& programFolder)
{
    CRegistry key;
    key.Open(CRegistry::MAKER, REGISTRY_PRODUCT, REGISTRY_COMPANY);
    key.Write("HomePageURL", homePageURL);
    // The root folder already ends in a slash; adding another would give "//".
    key.Write("Location", programFolder == "/" ? programFolder : programFolder + "/");
    key.Close();
}
