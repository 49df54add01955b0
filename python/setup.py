"""Builds the zorv module from a checkout: the codec's C++ sources and the
binding, compiled together into zorv._zorv. Needs setuptools and pybind11
(Debian: python3-setuptools, python3-pybind11, python3-dev, g++,
libxxhash-dev)."""

import pathlib
import re

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def relative(path: pathlib.Path) -> str:
    # setuptools wants sources named relative to this folder.
    return str(path.relative_to(HERE)) if path.is_relative_to(HERE) else str(pathlib.Path("..") / path.relative_to(ROOT))


def version() -> str:
    header = (ROOT / "include" / "zorv" / "zorv.h").read_text()
    return re.search(r'#define ZORV_VERSION_STRING "([^"]+)"', header).group(1)


# The codec and the container library (which needs xxhash.h: libxxhash-dev).
sources = [relative(HERE / "src" / f"{name}.cpp") for name in ("module", "container")]
for folder in ("codec", "container"):
    sources += [relative(p) for p in sorted((ROOT / folder).glob("*.cpp"))]

setup(
    name="zorv",
    version=version(),
    description="A dictionary compressor for serial data links",
    license="MIT",
    packages=["zorv"],
    package_data={"zorv": ["py.typed", "*.pyi"]},
    ext_modules=[
        Pybind11Extension(
            "zorv._zorv",
            sources,
            include_dirs=[str(ROOT / "include"), str(ROOT)],
            cxx_std=20,
        )
    ],
    cmdclass={"build_ext": build_ext},
    python_requires=">=3.9",
    zip_safe=False,
)
