/*
 * Turns the sections of a manifest document into values and builds the document from such values
 * again. The read functions fill one output each, while writeDocument() puts the whole tree
 * together and prints it. In between, fileListContent() and actionContent() join values into the
 * texts that get signed and verified, so the signer and the verifier must both use them. A change
 * to an element name, an attribute or a flag's spelling has to be made on the reading and the
 * writing side alike.
 */
#include "runner/ManifestReader.h"

#include "orvane/util/PathUtil.h"

#include <tinyxml.h>

#include <cctype>
#include <string>

namespace Orvane {
namespace Plugin {

namespace {

/// The element's text ("" when it has none); null elements read as empty.
std::string textOf(const TiXmlElement* element)
{
    if (!element) return std::string();
    // GetText() gives text only when it is the element's first child; an element that starts with
    // a comment or another element reads as empty.
    const char* text = element->GetText();
    return text ? std::string(text) : std::string();
}

std::string childText(const TiXmlElement* parent, const char* name)
{
    // Accepts a null parent, so a missing signature block reads as two empty fields.
    return parent ? textOf(parent->FirstChildElement(name)) : std::string();
}

std::string attributeOf(const TiXmlElement* element, const char* name)
{
    // Unlike textOf(), this needs an element that is not null; the callers pass the one their loop
    // stands on.
    const char* value = element->Attribute(name);
    return value ? std::string(value) : std::string();
}

/// Appends <name>text</name> to `parent`; an empty text gives an empty element.
void addTextElement(TiXmlElement& parent, const char* name, const std::string& text)
{
    TiXmlElement child(name);
    if (!text.empty()) child.InsertEndChild(TiXmlText(text));
    // InsertEndChild() adds a copy, so the child must be complete by now; later changes to it
    // would not reach the parent.
    parent.InsertEndChild(child);
}

void addSignature(TiXmlElement& root, const char* name, const Manifest::SignatureData& data)
{
    TiXmlElement block(name);
    addTextElement(block, "SignatureIndex", data.SignatureIndex);
    addTextElement(block, "SignatureValue", data.SignatureValue);
    root.InsertEndChild(block);
}

}  // namespace

void ManifestReader::readMeta(const TiXmlElement* meta, Manifest::ManifestData& out,
                              const Translate& translate)
{
    out.Name = childText(meta, "Name");
    out.DisplayName = childText(meta, "DisplayName");
    // The default is the name with its first character in upper case: "notes" becomes "Notes".
    if (out.DisplayName.empty() && !out.Name.empty()) {
        out.DisplayName = out.Name;
        // The cast to unsigned char is needed because toupper() is undefined for negative values,
        // which a plain char can hold.
        out.DisplayName[0] =
            static_cast<char>(std::toupper(static_cast<unsigned char>(out.DisplayName[0])));
    }
    Util::addSeparatorToURL(childText(meta, "BaseURL"), out.BaseURL);
    out.HomePageURL = childText(meta, "HomePageURL");
    out.Version = childText(meta, "Version");
    out.CompatibleVersion = childText(meta, "CompatibleVersion");
    out.OS = childText(meta, "OS");
    out.OSVersion = childText(meta, "OSVersion");
    out.Arch = childText(meta, "Arch");
    out.Vendor = childText(meta, "Vendor");
    out.Description = childText(meta, "Description");
    const std::string critical = childText(meta, "Critical");
    // The spelling counts: "True" or "yes" reads as not critical.
    out.Critical = critical == "1" || critical == "true";
    out.AppURL = childText(meta, "AppURL");
    if (out.AppURL.empty()) out.AppURL = translate("");
    out.Authentication = childText(meta, "Authentication");
    if (out.Authentication.empty()) out.Authentication = translate("");
    out.Runtime = childText(meta, "Runtime");
    if (out.Runtime.empty()) out.Runtime = translate("native");
}

void ManifestReader::readFiles(const TiXmlElement* files, Manifest::FileList& out)
{
    if (!files) return;
    // Goes through child elements of whatever name; the loops for libraries and actions do the
    // same.
    for (const TiXmlElement* file = files->FirstChildElement(); file;
         file = file->NextSiblingElement()) {
        const std::string path = attributeOf(file, "Path");
        // A file without a Path is stored under the empty path, so just the first of several such
        // entries is kept.
        if (out.count(path)) continue;
        // Executable must be exactly "1"; "true" reads as not executable.
        out[path].reset(new ManifestFileData(textOf(file), attributeOf(file, "Checksum"), path,
                                             attributeOf(file, "Executable") == "1"));
    }
}

void ManifestReader::readSharedLibraries(const TiXmlElement* libraries,
                                         std::vector<std::string>& out)
{
    if (!libraries) return;
    for (const TiXmlElement* library = libraries->FirstChildElement(); library;
         library = library->NextSiblingElement())
        out.push_back(textOf(library));
}

// Keeps the document's order, which is part of the signed text: swapping two differing actions
// generally breaks the signature.
void ManifestReader::readActions(const TiXmlElement* actions, Manifest::ActionList& out)
{
    if (!actions) return;
    for (const TiXmlElement* action = actions->FirstChildElement(); action;
         action = action->NextSiblingElement())
        out.push_back(ManifestActionDataPtr(
            new ManifestActionData(attributeOf(action, "When"), attributeOf(action, "State"),
                                   attributeOf(action, "Operation"), textOf(action))));
}

void ManifestReader::readSignature(const TiXmlElement* block, Manifest::SignatureData& out)
{
    out.SignatureIndex = childText(block, "SignatureIndex");
    out.SignatureValue = childText(block, "SignatureValue");
}

std::string ManifestReader::fileListContent(const Manifest::FileList& files)
{
    std::string content;
    // With "a.dll", checksum "12", executable, and "b.txt", checksum "34", not executable, the
    // text is "a.dll121b.txt340". Any change to this form makes existing signatures fail.
    for (const auto& entry : files) {
        content += entry.second->getFilePath();
        content += entry.second->getCheckSum();
        content += entry.second->isExecutable() ? "1" : "0";
    }
    return content;
}

std::string ManifestReader::actionContent(const Manifest::ActionList& actions)
{
    std::string content;
    // When "install", State "before", Operation "copy" and Operand "x" give "installbeforecopyx".
    for (const ManifestActionDataPtr& action : actions) {
        content += action->getWhen();
        content += action->getState();
        content += action->getOperation();
        content += action->getOperand();
    }
    return content;
}

std::string ManifestReader::writeDocument(const Manifest::ManifestData& meta,
                                          const Manifest::FileList& files,
                                          const std::vector<std::string>& sharedLibraries,
                                          const Manifest::ActionList& actions,
                                          const Manifest::SignatureData& fileSignature,
                                          const Manifest::SignatureData& actionSignature)
{
    TiXmlDocument document;
    // Printed first, so the result starts with "<?xml", which Manifest::loadURL() demands of a
    // download.
    document.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlElement root("OrvaneManifest");

    TiXmlElement metaElement("Meta");
    addTextElement(metaElement, "Name", meta.Name);
    addTextElement(metaElement, "DisplayName", meta.DisplayName);
    addTextElement(metaElement, "BaseURL", meta.BaseURL);
    addTextElement(metaElement, "HomePageURL", meta.HomePageURL);
    addTextElement(metaElement, "Version", meta.Version);
    addTextElement(metaElement, "CompatibleVersion", meta.CompatibleVersion);
    addTextElement(metaElement, "OS", meta.OS);
    addTextElement(metaElement, "OSVersion", meta.OSVersion);
    addTextElement(metaElement, "Arch", meta.Arch);
    addTextElement(metaElement, "Vendor", meta.Vendor);
    addTextElement(metaElement, "Description", meta.Description);
    // Written as "true", one of the two spellings readMeta() accepts.
    addTextElement(metaElement, "Critical", meta.Critical ? "true" : "false");
    addTextElement(metaElement, "AppURL", meta.AppURL);
    addTextElement(metaElement, "Authentication", meta.Authentication);
    addTextElement(metaElement, "Runtime", meta.Runtime);
    root.InsertEndChild(metaElement);

    // A section is written even when its list is empty; it then reads back as an empty list.
    TiXmlElement filesElement("Files");
    for (const auto& entry : files) {
        TiXmlElement file("File");
        file.SetAttribute("Checksum", entry.second->getCheckSum());
        file.SetAttribute("Path", entry.second->getFilePath());
        // Has to be "1" for an executable file, as readFiles() knows no other spelling.
        file.SetAttribute("Executable", entry.second->isExecutable() ? "1" : "0");
        if (!entry.second->getFileName().empty())
            file.InsertEndChild(TiXmlText(entry.second->getFileName()));
        filesElement.InsertEndChild(file);
    }
    root.InsertEndChild(filesElement);

    TiXmlElement librariesElement("SharedLibraries");
    for (const std::string& library : sharedLibraries)
        addTextElement(librariesElement, "SharedLibrary", library);
    root.InsertEndChild(librariesElement);

    TiXmlElement actionsElement("Actions");
    for (const ManifestActionDataPtr& action : actions) {
        TiXmlElement element("Action");
        element.SetAttribute("When", action->getWhen());
        element.SetAttribute("State", action->getState());
        element.SetAttribute("Operation", action->getOperation());
        // An action without an operand gets no text node and reads back with an empty operand.
        if (!action->getOperand().empty()) element.InsertEndChild(TiXmlText(action->getOperand()));
        actionsElement.InsertEndChild(element);
    }
    root.InsertEndChild(actionsElement);

    addSignature(root, "SignatureData", fileSignature);
    addSignature(root, "ActionSignatureData", actionSignature);
    // Comes last because the document receives a copy of the root; a section added to root after
    // this would be lost.
    document.InsertEndChild(root);

    TiXmlPrinter printer;
    // Indentation is free to change: the signatures cover the values, not the printed text.
    printer.SetIndent("\t");
    printer.SetLineBreak("\n");
    document.Accept(&printer);
    return printer.Str();
}

}  // namespace Plugin
}  // namespace Orvane
