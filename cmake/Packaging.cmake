# A Debian package of the installed program: cmake --build build --target package (or cpack in build/).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelthar)
set(CPACK_PACKAGE_VENDOR "Kelthar")
set(CPACK_PACKAGE_CONTACT "Kelthar <kelthar@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Relé de chamadas E1/R2 entre a rede pública e o PABX")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
# The long description; CPack puts the summary above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Atende as chamadas que chegam da rede pública pelas portas 1 a 30, toca a
mensagem de espera e as transfere ao PABX pelas portas 31 a 60; repassa a
sinalização R2 das chamadas que o PABX origina. Cada passo fica registrado,
em português, na janela do programa.")
# The libraries the program links (libsndfile1, Qt, the C++ runtime...) are read off the binary by
# dpkg-shlibdeps, so that Depends follows the build. The xcb platform plugin that the window needs is loaded,
# not linked, so it is named here; DejaVu Sans stands in for the window's Verdana.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins (>= 6.4)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
include(CPack)
