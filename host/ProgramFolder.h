#pragma once
#include <string>

namespace kelthar {

// The folder the announcement is read from, with its trailing separator: the one the settings name, else
// the folder of the running executable as the process itself reports it (not the working directory nor
// argv[0]). Empty when the system cannot tell.
std::string programFolder();
// Names the announcement's folder (the settings file's or --announcement-folder); called once by the program
// entry, before anything asks for the folder.
void setAnnouncementFolder(std::string folder);

}  // namespace kelthar
