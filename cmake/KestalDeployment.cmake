# Deployment settings: every address, host list, key and data block that the
# deployment supplies. Each is a cache variable; KESTAL_DEPLOYMENT picks the
# defaults ("dev" for the loopback test world, "release" for placeholders).
# The values end up in one generated header that fills the Deployment record.

set(KESTAL_DEPLOYMENT "dev" CACHE STRING "Deployment defaults: dev or release")
set_property(CACHE KESTAL_DEPLOYMENT PROPERTY STRINGS dev release)

macro(kestal_setting name dev_value release_value doc)
    if(KESTAL_DEPLOYMENT STREQUAL "dev")
        set(${name} "${dev_value}" CACHE STRING "${doc}")
    else()
        set(${name} "${release_value}" CACHE STRING "${doc}")
    endif()
endmacro()

# Addresses: IP literals on loopback for dev (a host name would make Qt ask
# the system resolver).
kestal_setting(KESTAL_SERVICE_DOMAIN      "127.0.0.10"            "service.invalid"        "Service domain: game site and hub")
kestal_setting(KESTAL_RELAY_SERVER_HOST   "127.0.0.15"            "relay.invalid"          "Host of the EasyTier relay server")
kestal_setting(KESTAL_FILE_SERVER_URL     "https://127.0.0.11"    "https://files.invalid"  "File server base URL")
kestal_setting(KESTAL_CDN_HOSTS           "127.0.0.12"            "cdn.invalid"            "CDN hosts (;-list)")
kestal_setting(KESTAL_ALLOWED_DL_HOSTS    "127.0.0.11;127.0.0.12" "files.invalid;cdn.invalid" "Allowed download hosts (;-list)")
kestal_setting(KESTAL_DISCOVERY_HOST      "127.0.0.2"             "discovery.invalid"      "Gateway discovery server")
kestal_setting(KESTAL_GATEWAY_CANDIDATES  "127.0.0.3;127.0.0.4"   "gw1.invalid;gw2.invalid" "Built-in gateway candidates (;-list)")
kestal_setting(KESTAL_PRIVATE_GATEWAY     "127.0.0.5"             "gw-private.invalid"     "Fixed private gateway")
kestal_setting(KESTAL_PRODUCT_SITE_URL    "https://127.0.0.13"    "https://www.invalid"    "Product site (announcements)")
kestal_setting(KESTAL_MAIL_DOMAIN         "mail.kestal.test"      "mail.invalid"           "Fixed mail domain")
kestal_setting(KESTAL_VOICE_URL           "ws://127.0.0.14:7880"  "wss://voice.invalid"    "Default voice URL")
# The publisher named in the Windows programs' version information.
kestal_setting(KESTAL_COMPANY_NAME        "Kestal Dev"            "company.invalid"        "Company named in the programs' version information")
# Shown as text and as the QR picture of the "手机APP下载" dialog.
kestal_setting(KESTAL_MOBILE_APP_URL      "https://127.0.0.13/app/kestal.apk" "https://www.invalid/app/kestal.apk" "Download address of the mobile app package")

# Secure-configuration defaults (lengths as the secure configuration expects:
# 14, 30, 31, 20, 10 and 16 bytes). Stored XOR-masked in the program.
kestal_setting(KESTAL_SEC_NET_NAME     "kestal-dev-net"                  "net.invalid..."                 "Default network name")
kestal_setting(KESTAL_SEC_NET_SECRET   "dev-net-secret-0123456789abcde"  "net-secret.invalid............" "Default network secret")
kestal_setting(KESTAL_SEC_HMAC_KEY     "dev-hmac-signing-key-0123456789" "hmac-key.invalid..............." "Default request-signing key")
kestal_setting(KESTAL_SEC_FILE_KEY     "dev-file-key-0123456"            "file-key.invalid...."           "Default file-server key")
kestal_setting(KESTAL_SEC_GME_APPID    "1400000001"                      "0000000000"                     "Default GME application id")
kestal_setting(KESTAL_SEC_GME_AUTHKEY  "devgmeauthkey016"                "gme-key.invalid."               "Default GME authentication key")
# 32 bytes that scramble kestal.secfg entries (hex).
kestal_setting(KESTAL_SEC_FILE_KEY_HEX
    "344faffd62139967ec6b4579bed0c4617ae6d5f119457f55e1be3a918c14f069"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "kSecFileKey, 32 bytes as hex")
# 257 bytes written unchanged as the time-manager add-on's .pub file (hex).
kestal_setting(KESTAL_TM_PUB_HEX
    "bda0be68273e4aad2c57714d8279a0a8119d1c0dffd1e0c4790a02cf655d80bebe43c030d84045fbac96cae22a95409c026817f701942fb0fa98e2f48ad10580ee5eb393939589cc2ee7862e48d37d63b0dfdad62d19d62c8c3636652aef9d7099e69656dab131c0fd26594619709f32947f7fa9429b6f16813d222f29a63f7beb28fc86a25af5346e5e490f29383467e9059f4bf984a701c265c515e581a7d1d2370d6ac62ece4786009ad85654625bacf696b47a36ac4186a2be075a290ba0cc36d5d9b8e11861929549cea8e7d65b715cb67b3f82968fac87d88b8608613f170f68b7a3780ca42dd210b4ca591837d6d40d5aeb1fff10fcafd42b1a81f94ee8"
    ""
    "kTmPub, 257 bytes as hex")

# What the players' package check (scripts/package-win) reads back from the
# program: the settings a player's launcher reaches its servers with, the
# publisher, and the key it checks the manifests with.
set(KESTAL_RECORDED_SETTINGS
    KESTAL_SERVICE_DOMAIN KESTAL_RELAY_SERVER_HOST KESTAL_FILE_SERVER_URL KESTAL_CDN_HOSTS
    KESTAL_ALLOWED_DL_HOSTS KESTAL_DISCOVERY_HOST KESTAL_GATEWAY_CANDIDATES KESTAL_PRIVATE_GATEWAY
    KESTAL_PRODUCT_SITE_URL KESTAL_MAIL_DOMAIN KESTAL_VOICE_URL KESTAL_MOBILE_APP_URL KESTAL_COMPANY_NAME
    KESTAL_MANIFEST_RSA_MODULUS_HEX)

# --- code generation -------------------------------------------------------

# "a;b" -> {QStringLiteral("a"), QStringLiteral("b")}
function(kestal_qstring_list out list)
    set(items "")
    foreach(item IN LISTS list)
        list(APPEND items "QStringLiteral(\"${item}\")")
    endforeach()
    list(JOIN items ", " joined)
    set(${out} "{${joined}}" PARENT_SCOPE)
endfunction()

# hex text -> "0x12, 0x34, ..." (C byte list)
function(kestal_hex_bytes out hex)
    string(LENGTH "${hex}" n)
    set(bytes "")
    if(n GREATER 0)
        math(EXPR last "${n} - 2")
        foreach(i RANGE 0 ${last} 2)
            string(SUBSTRING "${hex}" ${i} 2 b)
            list(APPEND bytes "0x${b}")
        endforeach()
    endif()
    list(JOIN bytes ", " joined)
    set(${out} "${joined}" PARENT_SCOPE)
endfunction()

# A value's UTF-8 bytes XOR a deterministic mask -> data and mask arrays, so
# the text never stands in the program as it is.
function(kestal_obfuscate prefix value seed)
    string(HEX "${value}" hex)
    string(LENGTH "${hex}" n)
    string(RANDOM LENGTH ${n} ALPHABET "0123456789abcdef" RANDOM_SEED ${seed} mask)
    set(data_bytes "")
    set(mask_bytes "")
    math(EXPR last "${n} - 2")
    foreach(i RANGE 0 ${last} 2)
        string(SUBSTRING "${hex}" ${i} 2 vb)
        string(SUBSTRING "${mask}" ${i} 2 mb)
        math(EXPR x "0x${vb} ^ 0x${mb}" OUTPUT_FORMAT HEXADECIMAL)
        list(APPEND data_bytes "${x}")
        list(APPEND mask_bytes "0x${mb}")
    endforeach()
    list(JOIN data_bytes ", " d)
    list(JOIN mask_bytes ", " m)
    set(${prefix}_DATA "${d}" PARENT_SCOPE)
    set(${prefix}_MASK "${m}" PARENT_SCOPE)
endfunction()

function(kestal_generate_deployment_header out_dir)
    kestal_qstring_list(CDN_HOSTS "${KESTAL_CDN_HOSTS}")
    kestal_qstring_list(ALLOWED_DL_HOSTS "${KESTAL_ALLOWED_DL_HOSTS}")
    kestal_qstring_list(GATEWAY_CANDIDATES "${KESTAL_GATEWAY_CANDIDATES}")
    kestal_hex_bytes(SEC_FILE_KEY_BYTES "${KESTAL_SEC_FILE_KEY_HEX}")
    if(KESTAL_TM_PUB_HEX STREQUAL "")
        set(TM_PUB_BYTES "0x00")
    else()
        kestal_hex_bytes(TM_PUB_BYTES "${KESTAL_TM_PUB_HEX}")
    endif()
    kestal_obfuscate(OBF_NET_NAME "${KESTAL_SEC_NET_NAME}" 11)
    kestal_obfuscate(OBF_NET_SECRET "${KESTAL_SEC_NET_SECRET}" 12)
    kestal_obfuscate(OBF_HMAC_KEY "${KESTAL_SEC_HMAC_KEY}" 13)
    kestal_obfuscate(OBF_FILE_KEY "${KESTAL_SEC_FILE_KEY}" 14)
    kestal_obfuscate(OBF_GME_APPID "${KESTAL_SEC_GME_APPID}" 15)
    kestal_obfuscate(OBF_GME_AUTHKEY "${KESTAL_SEC_GME_AUTHKEY}" 16)
    # The record of the deployment's addresses, publisher and manifest key,
    # one "NAME=value" line each, as a C string.
    set(DEPLOYMENT_RECORD "")
    foreach(name IN LISTS KESTAL_RECORDED_SETTINGS)
        string(REPLACE "\\" "\\\\" value "${${name}}")
        string(REPLACE "\"" "\\\"" value "${value}")
        string(APPEND DEPLOYMENT_RECORD "\n    \"${name}=${value}\\n\"")
    endforeach()
    if(KESTAL_DEPLOYMENT STREQUAL "dev")
        set(KESTAL_DEV_BUILD 1)
    else()
        set(KESTAL_DEV_BUILD 0)
    endif()
    configure_file("${PROJECT_SOURCE_DIR}/cmake/deployment_values.h.in"
                   "${out_dir}/kestal_deployment_values.h" @ONLY)
    # The dev service speaks for the same deployment; it gets the plain values.
    configure_file("${PROJECT_SOURCE_DIR}/cmake/devservice_values.h.in"
                   "${out_dir}/devservice_values.h" @ONLY)
endfunction()

# What follows acts on the build tree: the dev keys and kestal.json. A
# script that wants only the values (cmake/dev-values.cmake) ends here.
if(CMAKE_SCRIPT_MODE_FILE)
    return()
endif()

# --- the dev world's keys and kestal.json ------------------------------------

# The dev hub has an address of its own (the game site and the hub both
# serve /api/shop/... with different meanings); the kestal.json written beside
# the dev program (the Windows tree's bin/, which the package takes it from)
# points the launcher's "hubBaseUrl" there.
set(KESTAL_DEV_HUB_HOST "127.0.0.15")
if(KESTAL_DEPLOYMENT STREQUAL "dev")
    if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
        set(kestal_program_dir "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    else()
        set(kestal_program_dir "${CMAKE_BINARY_DIR}/src")
    endif()
    file(CONFIGURE OUTPUT "${kestal_program_dir}/kestal.json"
         CONTENT "{\n    \"hubBaseUrl\": \"https://${KESTAL_DEV_HUB_HOST}\"\n}\n")
endif()

# The dev world's certificate authority and manifest-signing key live in the
# build tree, made once by the host's openssl (also for a cross build: the
# Windows programs need the manifest key's modulus, and the dev service that
# their tests run serves this tree's certificate); only dev builds trust that
# authority.
# A tree that borrows another's dev service takes its keys too, so the
# programs under test trust the certificate that service presents and the
# manifests it signs.
if(KESTAL_DEVSERVICE_TREE)
    set(KESTAL_DEV_KEY_DIR "${KESTAL_DEVSERVICE_TREE}/devkeys")
else()
    set(KESTAL_DEV_KEY_DIR "${CMAKE_BINARY_DIR}/devkeys")
endif()
if(KESTAL_DEPLOYMENT STREQUAL "dev")
    find_program(OPENSSL_EXECUTABLE openssl REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    file(MAKE_DIRECTORY "${KESTAL_DEV_KEY_DIR}")
    if(NOT EXISTS "${KESTAL_DEV_KEY_DIR}/ca.pem")
        execute_process(COMMAND "${OPENSSL_EXECUTABLE}" req -x509 -newkey rsa:2048 -nodes -days 3650
                            -subj "/CN=Kestal Dev CA" -keyout ca.key -out ca.pem
                            -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
                        WORKING_DIRECTORY "${KESTAL_DEV_KEY_DIR}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "could not make the dev certificate authority")
        endif()
    endif()
    # The certificate names every dev address served over TLS; a tree made
    # before an address joined the list gets a new certificate.
    set(san "subjectAltName=IP:127.0.0.1,IP:127.0.0.10,IP:127.0.0.11,IP:127.0.0.12,IP:127.0.0.13,IP:127.0.0.14,IP:${KESTAL_DEV_HUB_HOST},DNS:localhost")
    set(old_san "")
    if(EXISTS "${KESTAL_DEV_KEY_DIR}/server.san")
        file(READ "${KESTAL_DEV_KEY_DIR}/server.san" old_san)
    endif()
    if(NOT EXISTS "${KESTAL_DEV_KEY_DIR}/server.pem" OR NOT old_san STREQUAL san)
        execute_process(COMMAND "${OPENSSL_EXECUTABLE}" req -newkey rsa:2048 -nodes -subj "/CN=kestal-dev"
                            -keyout server.key -out server.csr -addext "${san}"
                        WORKING_DIRECTORY "${KESTAL_DEV_KEY_DIR}" RESULT_VARIABLE rc1 OUTPUT_QUIET ERROR_QUIET)
        execute_process(COMMAND "${OPENSSL_EXECUTABLE}" x509 -req -in server.csr -CA ca.pem -CAkey ca.key
                            -CAcreateserial -days 3650 -copy_extensions copy -out server.pem
                        WORKING_DIRECTORY "${KESTAL_DEV_KEY_DIR}" RESULT_VARIABLE rc2 OUTPUT_QUIET ERROR_QUIET)
        if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0)
            message(FATAL_ERROR "could not make the dev server certificate")
        endif()
        file(WRITE "${KESTAL_DEV_KEY_DIR}/server.san" "${san}")
    endif()
    if(NOT EXISTS "${KESTAL_DEV_KEY_DIR}/manifest.key")
        execute_process(COMMAND "${OPENSSL_EXECUTABLE}" genrsa -out manifest.key 2048
                        WORKING_DIRECTORY "${KESTAL_DEV_KEY_DIR}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "could not make the dev manifest key")
        endif()
    endif()
    execute_process(COMMAND "${OPENSSL_EXECUTABLE}" rsa -in manifest.key -noout -modulus
                    WORKING_DIRECTORY "${KESTAL_DEV_KEY_DIR}" OUTPUT_VARIABLE modulus_line
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REGEX REPLACE "^Modulus=" "" dev_modulus "${modulus_line}")
    string(TOLOWER "${dev_modulus}" dev_modulus)
    set(KESTAL_MANIFEST_RSA_MODULUS_HEX "${dev_modulus}" CACHE STRING "Manifest RSA-2048 modulus (hex)" FORCE)
    if(WIN32)
        # Windows trusts the dev authority through the system's root store
        # (tests put it into the Wine prefix's; a developer's machine takes it
        # with "certutil -addstore Root ca.pem"): schannel under Wine refuses
        # an authority handed over in the TLS configuration, and a path of the
        # build machine means nothing where the program runs.
        set(KESTAL_DEV_CA_PEM "" CACHE FILEPATH "Extra CA trusted by dev builds" FORCE)
    else()
        set(KESTAL_DEV_CA_PEM "${KESTAL_DEV_KEY_DIR}/ca.pem" CACHE FILEPATH "Extra CA trusted by dev builds" FORCE)
    endif()
else()
    set(KESTAL_MANIFEST_RSA_MODULUS_HEX "" CACHE STRING "Manifest RSA-2048 modulus (hex)")
    set(KESTAL_DEV_CA_PEM "" CACHE FILEPATH "Extra CA trusted by dev builds")
endif()
