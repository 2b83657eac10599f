# A Debian package of the installed program: cpack -G DEB in build/, once the build is done. Packing does not
# build (it would build every test and benchmark first): the package test runs cpack on the built tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelthar)
set(CPACK_PACKAGE_VENDOR "Kelthar")
set(CPACK_PACKAGE_CONTACT "Kelthar <kelthar@kelthar.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Relé de chamadas E1/R2 entre a rede pública e o PABX")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A revision of its own (0.1.0-1): the package is made apart from the program's source, and its changelog is
# packaging/changelog.Debian, whose top entry must match.
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KELTHAR_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
# The long description; CPack puts the summary above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Atende as chamadas que chegam da rede pública pelas portas 1 a 30, toca a
mensagem de espera e as transfere ao PABX pelas portas 31 a 60; repassa a
sinalização R2 das chamadas que o PABX origina. Cada passo fica registrado,
em português, na janela do programa ou, rodando como serviço (kelthar.service,
não habilitado na instalação), no journal.")
# The libraries the program links (libsndfile1, Qt, the C++ runtime...) are read off the binary by
# dpkg-shlibdeps, so that Depends follows the build. The xcb platform plugin that the window needs is loaded,
# not linked, so it is named here; DejaVu Sans stands in for the window's Verdana.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins (>= 6.4)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package's files under /etc: an operator's changes to them survive an upgrade.
file(WRITE ${CMAKE_BINARY_DIR}/conffiles "/etc/kelthar/kelthar.conf\n/etc/logrotate.d/kelthar\n")
# The maintainer scripts only look after the announcement under /var/lib/kelthar: an upgrade keeps there a
# recording the operator made over the one beside the program (packaging/preinst), it is seeded from the
# package's own when there is none (postinst), and it goes at purge (postrm). They never enable or start the
# service.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/conffiles ${PROJECT_SOURCE_DIR}/packaging/preinst
                                       ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
# lintian reports nothing but the tags overridden on purpose in packaging/lintian-overrides (installed with the
# package): initial-upload-closes-no-bugs (never uploaded to Debian), executable-in-usr-lib (the program finds
# Mensagem.wav beside itself; bin has a link), package-supports-alternative-init-but-no-init.d-script (the
# service relies on systemd's notify and watchdog) and binary-has-unneeded-section (CPack's strip keeps .comment).
include(CPack)
